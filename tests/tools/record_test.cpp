// tqlogctl record against real hosts that are killed while they log: the
// file must hold, in ring order and as whole lines, every record the ring
// kept when the recorder attached and every record written after, up to the
// kill.
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/manager.h"
#include "reader/reader.h"
#include "shm/layout.h"
#include "support/child_process.h"
#include "support/test_files.h"
#include "tools/tool_run.h"
#include "util/shared_access.h"

namespace tqlog {
namespace {

using test::ChildProcess;
using test::TempDir;

// Records are written by the caller, so a record is in the ring once its
// log call has returned.
const char kSyncRingConfig[] = "[global]\ndefault_appender=0\nasyncmode=0\n[appender]\nbuffer_max_size=1\n";

constexpr int kThreads = 4;
constexpr int kRecordsBeforeGo = 300;

// args: ini, ready file, go file, records a thread logs between pauses of a
// millisecond (0: no pauses), stop file, stopped file. Each thread logs
// "t<thread> s<seq> ... end", its seq counting from 0; after kRecordsBeforeGo
// records each the threads wait for the go file, then log until the process
// is killed or, once the stop file appears, until all of them have seen it:
// then each logs one last record, so every thread's newest record is among
// the ring's newest, and the host writes the stopped file and waits for its
// kill.
TQLOG_CHILD_ROLE(record_host) {
    SetConfigPathForTesting(args.at(0));
    ITQLOGManager* log = getTQLogInst();
    CHILD_CHECK(log != nullptr);
    unsigned char module = log->RegisterModule("seq", 0, 0);
    CHILD_CHECK(module == 1);
    int burst = std::stoi(args.at(3));
    std::atomic<int> waiting{0};
    std::atomic<bool> go{false};
    std::atomic<bool> stop{false};
    std::atomic<int> stopped{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int seq = 0;; ++seq) {
                if (seq == kRecordsBeforeGo) {
                    ++waiting;
                    while (!go) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
                const bool last = stop.load(std::memory_order_relaxed);
                if (last) {
                    ++stopped;
                    while (stopped != kThreads) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
                log->Log(module, TQLOG_LEVEL_INFO, "", 0, "t%d s%d xxxxxxxxxxxxxxxxxxxx end\r\n", t, seq);
                if (last) return;
                if (burst > 0 && seq % burst == 0) test::SleepMs(1);
            }
        });
    }
    while (waiting != kThreads) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    test::WriteFile(args.at(1), "ready\n");
    while (!test::FileExists(args.at(2))) test::SleepMs(1);
    go = true;
    while (!test::FileExists(args.at(4))) test::SleepMs(1);
    stop = true;
    for (std::thread& thread : threads) thread.join();
    test::WriteFile(args.at(5), "stopped\n");
    for (;;) test::SleepMs(1000);  // until killed
}

// Every line the reader gives from the oldest kept record on.
std::vector<std::string> RingLines(CTQLOGReaderImp& reader) {
    reader.Rewind();
    std::vector<std::string> lines;
    for (;;) {
        char line[1024] = {};
        if (!reader.ReadLine(line, 1023) || line[0] == 0) break;
        std::string text = line;
        if (!text.empty() && text.back() == '\n') text.pop_back();
        lines.push_back(text);
    }
    return lines;
}

// The thread and sequence number of a recorder's line, false when it is not
// a whole record line.
bool ParseLine(const std::string& line, int* thread, int* seq) {
    std::size_t at = line.find("] t");
    if (line.compare(0, 11, "[INFO  seq ") != 0 || at == std::string::npos) return false;
    char tail[64] = {};
    if (std::sscanf(line.c_str() + at, "] t%d s%d xxxxxxxxxxxxxxxxxxxx %3s", thread, seq, tail) != 3) return false;
    return std::string(tail) == "end" && line.size() >= 4 && line.compare(line.size() - 4, 4, "end\r") == 0;
}

struct RecordRun {
    std::vector<std::string> atAttach;  // the ring when the recorder attached
    std::vector<std::string> atKill;    // the ring after the kill
    std::string file;
    std::string errors;
    int code = -1;
    bool lapCounted = false;  // the ring published its count of dropped records
};

enum class HostEnd {
    kKilledWhileLogging,
    kKilledOnceStopped,  // every thread's newest record reached the file
};

// Starts a host, records it from its first records, kills it after a random
// time and collects what the ring and the file hold.
RecordRun RecordUntilKilled(int burst, HostEnd end, std::mt19937& random) {
    RecordRun run;
    TempDir dir;
    test::WriteFile(dir.File("TQLogConf.ini"), kSyncRingConfig);
    ChildProcess host;
    EXPECT_TRUE(host.StartRole("record_host",
                               {dir.File("TQLogConf.ini"), dir.File("ready"), dir.File("go"), std::to_string(burst),
                                dir.File("stop"), dir.File("stopped")},
                               dir.File("host.log")));
    EXPECT_TRUE(test::WaitForFileContent(dir.File("ready"), "ready")) << test::ReadFile(dir.File("host.log"));

    // The test's own reader holds the region too, so it can look at the
    // ring after both the host and the recorder have gone.
    CTQLOGReaderImp reader;
    EXPECT_TRUE(reader.Attach(static_cast<int>(host.Pid())));
    run.atAttach = RingLines(reader);

    ChildProcess recorder;
    EXPECT_TRUE(recorder.StartProgram(test::TqlogctlPath(),
                                      {"record", std::to_string(host.Pid()), dir.File("flight.log")},
                                      dir.File("recorder.out")));
    EXPECT_TRUE(!run.atAttach.empty() && test::WaitForFileContent(dir.File("flight.log"), run.atAttach.back()));
    const SHMLOGHEAD* block = reinterpret_cast<const SHMLOGHEAD*>(
        reinterpret_cast<const unsigned char*>(reader.GetModuleEntry(0)) - offsetof(SHMLOGHEAD, modules));
    auto dropped = [block] {
        return LoadSharedAcquire(DropSequenceOf(block)) != 0;
    };
    const std::int32_t writtenBeforeGo = LoadShared(&block->writePos);
    test::WriteFile(dir.File("go"), "go\n");
    // The host is killed while it logs, never before its first record after
    // the go, however late a busy machine runs it.
    for (int i = 0; i < 6000 && LoadShared(&block->writePos) == writtenBeforeGo; ++i) test::SleepMs(1);
    // A host that writes flat out is killed only once its ring has dropped
    // records, however slowly a sanitizer makes it run.
    for (int i = 0; burst == 0 && i < 6000 && !dropped(); ++i) test::SleepMs(10);
    test::SleepMs(std::uniform_int_distribution<int>(0, 300)(random));
    if (end == HostEnd::kKilledOnceStopped) {
        test::WriteFile(dir.File("stop"), "stop\n");
        EXPECT_TRUE(test::WaitForFileContent(dir.File("stopped"), "stopped"));
        std::vector<std::string> last = RingLines(reader);
        EXPECT_TRUE(!last.empty() && test::WaitForFileContent(dir.File("flight.log"), last.back()));
    }
    host.Kill();

    run.code = recorder.Wait();
    run.atKill = RingLines(reader);
    run.lapCounted = dropped();
    run.file = test::ReadFile(dir.File("flight.log"));
    run.errors = test::ReadFile(dir.File("recorder.out"));
    return run;
}

// The overwrite count in the recorder's summary, 0 without one.
unsigned long long OverwriteCount(const std::string& errors) {
    std::size_t at = errors.find(" records; ");
    if (at == std::string::npos) return 0;
    return std::stoull(errors.substr(at + 10));
}

void CheckRun(const RecordRun& run, HostEnd end) {
    // Records lost make the exit status 1.
    ASSERT_EQ(run.code, OverwriteCount(run.errors) != 0 ? 1 : 0) << run.errors;
    ASSERT_FALSE(run.file.empty());
    ASSERT_EQ(run.file.back(), '\n');
    std::vector<std::string> lines = test::SplitLines(run.file);

    // It starts with what the ring kept at the attach...
    ASSERT_GE(lines.size(), run.atAttach.size());
    for (std::size_t i = 0; i < run.atAttach.size(); ++i) ASSERT_EQ(lines[i], run.atAttach[i]) << i;
    // ... ends with what the ring kept at the kill...
    ASSERT_GE(lines.size(), run.atKill.size());
    std::size_t tail = lines.size() - run.atKill.size();
    for (std::size_t i = 0; i < run.atKill.size(); ++i) ASSERT_EQ(lines[tail + i], run.atKill[i]) << i;
    // ... and each thread's records in between come in order, whole, with
    // gaps only where the recorder counted overwritten records.
    std::map<int, int> next;
    unsigned long long gaps = 0;
    for (const std::string& line : lines) {
        int thread = 0;
        int seq = 0;
        ASSERT_TRUE(ParseLine(line, &thread, &seq)) << line;
        auto found = next.find(thread);
        if (found == next.end()) {
            next[thread] = seq + 1;
            continue;
        }
        ASSERT_GE(seq, found->second) << line;
        gaps += static_cast<unsigned long long>(seq - found->second);
        found->second = seq + 1;
    }
    EXPECT_EQ(static_cast<int>(next.size()), kThreads);
    // A record the recorder lost is older than the ring's oldest at the
    // kill. So a thread with a record in that ring shows each of its lost
    // records as a gap; one that was kept off the CPU for a whole lap before
    // the kill may have lost records after its last line, which no gap shows.
    std::set<int> inRingAtKill;
    for (const std::string& line : run.atKill) {
        int thread = 0;
        int seq = 0;
        if (ParseLine(line, &thread, &seq)) inRingAtKill.insert(thread);
    }
    // A host stopped before its kill logged each thread's last record
    // after all others, so every thread is there.
    if (end == HostEnd::kKilledOnceStopped) {
        ASSERT_EQ(static_cast<int>(inRingAtKill.size()), kThreads);
    }
    if (static_cast<int>(inRingAtKill.size()) == kThreads) {
        EXPECT_EQ(gaps, OverwriteCount(run.errors)) << run.errors;
    } else {
        EXPECT_LE(gaps, OverwriteCount(run.errors)) << run.errors;
    }
}

TEST(TqlogctlRecord, KeepsEveryRecordOfAHostKilledWhileItLogs) {
    std::random_device seed;
    unsigned int seedValue = seed();
    std::mt19937 random(seedValue);
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE("round " + std::to_string(round) + ", seed " + std::to_string(seedValue));
        RecordRun run = RecordUntilKilled(2, HostEnd::kKilledWhileLogging, random);
        CheckRun(run, HostEnd::kKilledWhileLogging);
        EXPECT_GT(run.atKill.size(), run.atAttach.size());
    }
}

TEST(TqlogctlRecord, CountsTheRecordsOverwrittenBeforeTheyWereRead) {
    std::random_device seed;
    unsigned int seedValue = seed();
    std::mt19937 random(seedValue);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round) + ", seed " + std::to_string(seedValue));
        RecordRun run = RecordUntilKilled(0, HostEnd::kKilledOnceStopped, random);
        // The host writes flat out: the ring must have dropped records. Its
        // threads log a last record each before the kill, so the count of
        // lost records is checked exactly.
        ASSERT_TRUE(run.lapCounted);
        CheckRun(run, HostEnd::kKilledOnceStopped);
    }
}

// args: ini, count, ready file, stop file. Logs "n=<i>" for i from 0 to
// count - 1, a record every 200 microseconds, writing the ready file after
// the first hundred; ends once the stop file exists (on Windows a region
// goes with its last holder, and the recorders in between are killed).
TQLOG_CHILD_ROLE(numbered_host) {
    SetConfigPathForTesting(args.at(0));
    ITQLOGManager* log = getTQLogInst();
    CHILD_CHECK(log != nullptr);
    const int count = std::stoi(args.at(1));
    for (int i = 0; i < count; ++i) {
        if (i == 100) test::WriteFile(args.at(2), "ready\n");
        log->Log(0, TQLOG_LEVEL_INFO, "", 0, "n=%d\r\n", i);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    while (!test::FileExists(args.at(3))) test::SleepMs(2);
    log->Shutdown();
    return 0;
}

// The numbers of the "n=<i>" lines of a recorded file, with how often each
// came.
std::map<int, int> Numbers(const std::string& file) {
    std::map<int, int> seen;
    for (const std::string& line : test::SplitLines(file)) {
        std::size_t at = line.find("] n=");
        if (at != std::string::npos) ++seen[std::stoi(line.substr(at + 4))];
    }
    return seen;
}

TEST(TqlogctlRecord, StateResumesAfterAKilledRecorderWithoutGapOrDuplicate) {
    TempDir dir;
    test::WriteFile(dir.File("TQLogConf.ini"), kSyncRingConfig);
    // Lines from before stay: with --state the file is appended to.
    test::WriteFile(dir.File("flight.log"), "kept\n");
    const int kCount = 4000;
    ChildProcess host;
    ASSERT_TRUE(host.StartRole("numbered_host",
                               {dir.File("TQLogConf.ini"), std::to_string(kCount), dir.File("ready"), dir.File("stop")},
                               dir.File("host.log")));
    ASSERT_TRUE(test::WaitForFileContent(dir.File("ready"), "ready"));
    const std::vector<std::string> args = {"record", std::to_string(host.Pid()), dir.File("flight.log"), "--state",
                                           dir.File("state")};
    // Killed twice while the host logs: whatever it wrote after its last
    // saved resume point is written again by the next one, and only once.
    for (int kill = 0; kill < 2; ++kill) {
        ChildProcess recorder;
        ASSERT_TRUE(recorder.StartProgram(test::TqlogctlPath(), args, dir.File("recorder.out")));
        const std::string mark = "] n=" + std::to_string(1000 * (kill + 1));
        ASSERT_TRUE(test::WaitForFileContent(dir.File("flight.log"), mark)) << test::ReadFile(dir.File("recorder.out"));
        recorder.Kill();
        recorder.Wait();
    }
    ChildProcess last;
    ASSERT_TRUE(last.StartProgram(test::TqlogctlPath(), args, dir.File("last.out")));
    ASSERT_TRUE(test::WaitForFileContent(dir.File("flight.log"), "] n=" + std::to_string(kCount - 1)));
    test::WriteFile(dir.File("stop"), "stop\n");
    EXPECT_EQ(host.Wait(), 0);
    EXPECT_EQ(last.Wait(), 0) << test::ReadFile(dir.File("last.out"));
    const std::string file = test::ReadFile(dir.File("flight.log"));
    EXPECT_EQ(file.rfind("kept\n", 0), 0u);
    std::map<int, int> seen = Numbers(file);
    ASSERT_EQ(seen.size(), static_cast<std::size_t>(kCount));
    for (const auto& entry : seen) EXPECT_EQ(entry.second, 1) << "n=" << entry.first;
    EXPECT_EQ(seen.begin()->first, 0);
    // The state names the host's last record.
    EXPECT_NE(test::ReadFile(dir.File("state")).find("tq1;p=" + std::to_string(host.Pid()) + ";"), std::string::npos);
}

TEST(TqlogctlRecord, RefusesAProcessWithoutAControlBlockAndCreatesNoFile) {
    TempDir dir;
    ChildProcess tool;
    ASSERT_TRUE(tool.StartProgram(test::TqlogctlPath(), {"record", "1", dir.File("x.log")}, dir.File("a.out")));
    EXPECT_EQ(tool.Wait(), 3) << test::ReadFile(dir.File("a.out"));
    EXPECT_FALSE(test::FileExists(dir.File("x.log")));
}

}  // namespace
}  // namespace tqlog

// The reader against real hosts: a second process logs to its ring, and the
// test process attaches to it, steers its modules and reads its records.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/manager.h"
#include "dump_text.h"
#include "platform/process.h"
#include "reader/reader.h"
#include "support/child_process.h"
#include "support/test_files.h"

namespace tqlog {
namespace {

using test::ChildProcess;
using test::TempDir;


const char kRingConfig[] = "[global]\ndefault_appender=0\nasyncmode=1\n[appender]\nbuffer_max_size=1\n";
constexpr int kOneMbRing = 1024 * 1024 - kHeaderSize;

// args: ini, ready file, stop file. Module "counter" logs a counter at INFO
// and DEBUG, and "Main" a WARN tick, until the stop file appears.
TQLOG_CHILD_ROLE(counting_host) {
    SetConfigPathForTesting(args.at(0));
    ITQLOGManager* log = getTQLogInst();
    CHILD_CHECK(log != nullptr);
    unsigned char counter = log->RegisterModule("counter", 0, 0);
    CHILD_CHECK(counter == 1);
    test::WriteFile(args.at(1), "ready\n");
    for (int i = 0;; ++i) {
        log->Log(counter, TQLOG_LEVEL_INFO, "", 0, "info %d\r\n", i);
        log->Log(counter, TQLOG_LEVEL_DEBUG, "", 0, "debug %d\r\n", i);
        log->Log(0, TQLOG_LEVEL_WARN, "", 0, "tick %d\r\n", i);
        if (i % 20 == 0 && test::FileExists(args.at(2))) break;
        test::SleepMs(2);
    }
    log->Shutdown();
    return 0;
}

// args: ini, count, done file, release file. Logs count numbered records as
// fast as it can, writes them all, and stays until released, so that its
// region lives on for the dump.
TQLOG_CHILD_ROLE(burst_host) {
    SetConfigPathForTesting(args.at(0));
    ITQLOGManager* log = getTQLogInst();
    CHILD_CHECK(log != nullptr);
    int count = std::atoi(args.at(1).c_str());
    for (int i = 0; i < count; ++i) {
        log->Log(0, TQLOG_LEVEL_INFO, "", 0, "seq %d %.*s\r\n", i, i % 40, "........................................");
    }
    log->Shutdown();
    test::WriteFile(args.at(2), "done\n");
    for (int i = 0; i < 6000 && !test::FileExists(args.at(3)); ++i) test::SleepMs(10);
    return 0;
}

// Follows the ring from the cursor, line by line, until accept returns true
// for a line; false when that does not happen within many lines or a long
// wait.
bool FollowUntil(CTQLOGReaderImp& reader, const std::function<bool(const std::string&)>& accept) {
    for (int waits = 0, lines = 0; waits < 2000 && lines < 200000;) {
        char line[1024] = {};
        if (!reader.ReadLine(line, 1023)) {
            reader.SeekToEnd();  // overtaken by the writer: go on with the newest
            continue;
        }
        if (line[0] == 0) {
            test::SleepMs(10);
            ++waits;
            continue;
        }
        ++lines;
        if (accept(line)) return true;
    }
    return false;
}

bool Has(const std::string& line, const char* text) {
    return line.find(text) != std::string::npos;
}

// Accepts once n tick lines came in a row with no counter line between.
std::function<bool(const std::string&)> TicksOnly(int n) {
    auto run = std::make_shared<int>(0);
    return [run, n](const std::string& line) {
        if (Has(line, "] info ") || Has(line, "] debug ")) {
            *run = 0;
        } else if (Has(line, "] tick ")) {
            ++*run;
        }
        return *run >= n;
    };
}

TEST(ReaderHost, ModulesAndLevelsOfARunningHostFollowTheReader) {
    TempDir dir;
    test::WriteFile(dir.File("TQLogConf.ini"), kRingConfig);
    ChildProcess host;
    ASSERT_TRUE(host.StartRole("counting_host",
                               {dir.File("TQLogConf.ini"), dir.File("ready"), dir.File("stop")},
                               dir.File("host.log")));
    ASSERT_TRUE(test::WaitForFileContent(dir.File("ready"), "ready")) << test::ReadFile(dir.File("host.log"));

    CTQLOGReaderImp reader;
    ASSERT_TRUE(reader.Attach(static_cast<int>(host.Pid())));
    EXPECT_EQ(reader.GetRingSize(), kOneMbRing);
    EXPECT_EQ(reader.GetModuleId("Main"), 0);
    ASSERT_EQ(reader.GetModuleId("counter"), 1);
    EXPECT_EQ(reader.GetModuleLevel(1), TQLOG_LEVEL_INFO);
    EXPECT_EQ(reader.GetModuleEnabled(1), 1);

    // At INFO: counter lines at INFO, none at DEBUG.
    reader.Rewind();
    int infos = 0;
    EXPECT_TRUE(FollowUntil(reader, [&](const std::string& line) {
        EXPECT_FALSE(Has(line, "] debug ")) << line;
        if (Has(line, "[INFO  counter ") && Has(line, "] info ")) ++infos;
        return infos >= 5;
    }));

    ASSERT_TRUE(reader.SetModuleLevel(1, TQLOG_LEVEL_DEBUG));
    EXPECT_TRUE(FollowUntil(reader, [](const std::string& line) {
        return Has(line, "[DEBUG counter ") && Has(line, "] debug ");
    }));

    ASSERT_TRUE(reader.SetModuleLevel(1, TQLOG_LEVEL_WARN));
    EXPECT_TRUE(FollowUntil(reader, TicksOnly(30)));

    ASSERT_TRUE(reader.SetModuleLevel(1, TQLOG_LEVEL_INFO));
    EXPECT_TRUE(FollowUntil(reader, [](const std::string& line) { return Has(line, "] info "); }));
    ASSERT_TRUE(reader.SetModuleEnabled(1, 0));
    EXPECT_TRUE(FollowUntil(reader, TicksOnly(30)));
    ASSERT_TRUE(reader.SetModuleEnabled(1, 1));
    EXPECT_TRUE(FollowUntil(reader, [](const std::string& line) { return Has(line, "] info "); }));

    test::WriteFile(dir.File("stop"), "stop\n");
    EXPECT_EQ(host.Wait(), 0) << test::ReadFile(dir.File("host.log"));
}

int SequenceOf(const std::string& line) {
    std::size_t at = line.find("] seq ");
    return at == std::string::npos ? -1 : std::atoi(line.c_str() + at + 6);
}

TEST(ReaderHost, EveryKeptRecordInOrderAfterWrapsAndTheDumpHoldsTheSameLines) {
    TempDir dir;
    test::WriteFile(dir.File("TQLogConf.ini"), kRingConfig);
    const int count = 120000;  // about 4 MB of records through a 1 MB ring
    ChildProcess host;
    ASSERT_TRUE(host.StartRole("burst_host",
                               {dir.File("TQLogConf.ini"), std::to_string(count), dir.File("done"),
                                dir.File("release")},
                               dir.File("host.log")));
    ASSERT_TRUE(test::WaitForFileContent(dir.File("done"), "done", 120000))
        << test::ReadFile(dir.File("host.log"));

    CTQLOGReaderImp reader;
    ASSERT_TRUE(reader.Attach(static_cast<int>(host.Pid())));
    reader.Rewind();
    std::vector<std::string> lines;
    std::string joined;
    for (;;) {
        char line[1024] = {};
        ASSERT_TRUE(reader.ReadLine(line, 1023));
        if (line[0] == 0) break;
        lines.push_back(line);
        joined += line;
        ASSERT_LT(lines.size(), static_cast<std::size_t>(count));
    }
    ASSERT_FALSE(lines.empty());
    // The ring kept a contiguous tail of the records, ending with the last.
    EXPECT_GT(SequenceOf(lines.front()), 0);
    EXPECT_GT(lines.size(), static_cast<std::size_t>(kOneMbRing / (8 + 60)));
    for (std::size_t k = 0; k < lines.size(); ++k) {
        ASSERT_EQ(SequenceOf(lines[k]), count - static_cast<int>(lines.size()) + static_cast<int>(k))
            << lines[k];
        ASSERT_EQ(lines[k].compare(0, 12, "[INFO  Main "), 0) << lines[k];
    }

    // The dump appends the same lines, in a directory it creates.
    std::string path = dir.File("dumps") + platform::PathSeparator() + "ring.log";
    ASSERT_EQ(dumpLog2File(static_cast<int>(host.Pid()), path.c_str()), 0);
    // Whole files compared at once: a diff of many lines is not worth printing.
    EXPECT_TRUE(test::ReadFile(path) == test::AsDumped(joined));
    ASSERT_EQ(dumpLog2File(static_cast<int>(host.Pid()), path.c_str()), 0);
    EXPECT_TRUE(test::ReadFile(path) == test::AsDumped(joined + joined));

    test::WriteFile(dir.File("release"), "go\n");
    EXPECT_EQ(host.Wait(), 0) << test::ReadFile(dir.File("host.log"));
}

// args: ini, dump path. The process reads and dumps its own ring (id 0).
TQLOG_CHILD_ROLE(self_reader) {
    SetConfigPathForTesting(args.at(0));
    ITQLOGManager* log = getTQLogInst();
    CHILD_CHECK(log != nullptr);
    for (int i = 0; i < 3; ++i) log->Log(0, TQLOG_LEVEL_ERROR, "", 0, "own %d\r\n", i);
    log->Shutdown();

    ITQLOGReader* reader = getTQLOGReader();
    CHILD_CHECK(reader != nullptr);
    CHILD_CHECK(ITQLOGReader::getInst() == reader);
    CHILD_CHECK(reader->Attach(0));
    CHILD_CHECK(reader->GetRingSize() == kOneMbRing);
    reader->Rewind();
    std::string lines;
    for (int i = 0; i < 3; ++i) {
        char line[1024] = {};
        CHILD_CHECK(reader->ReadLine(line, 1023));
        std::string text = line;
        CHILD_CHECK(text.compare(0, 12, "[ERROR Main ") == 0);
        CHILD_CHECK(text.find("] own " + std::to_string(i) + "\r\n") != std::string::npos);
        lines += text;
    }
    char end[4] = {};
    CHILD_CHECK(reader->ReadLine(end, 4) && end[0] == 0);
    CHILD_CHECK(dumpLog2File(0, args.at(1).c_str()) == 0);
    CHILD_CHECK(test::ReadFile(args.at(1)) == test::AsDumped(lines));

    // The same records in structured form, through the exported functions.
    TQLogRegionInfo info{};
    CHILD_CHECK(getTQLOGReaderInfo(&info) == 0);
    CHILD_CHECK(info.ringSize == kOneMbRing && info.moduleCount == 1);
    // time() reads the kernel's coarse clock, which may still show the
    // second before the one the start time was taken in.
    unsigned int now = static_cast<unsigned int>(std::time(nullptr)) + 1;
    CHILD_CHECK(info.startTime <= now && info.startTime + 60 > now);
    reader->Rewind();
    for (int i = 0; i < 3; ++i) {
        TQLogRecord record{};
        CHILD_CHECK(getTQLOGReaderRecord(&record) == 1);
        std::string text = "own " + std::to_string(i) + "\r\n";
        CHILD_CHECK(record.text == text && record.length == text.size());
        CHILD_CHECK(record.level == TQLOG_LEVEL_ERROR && record.module == 0);
        CHILD_CHECK(std::string(record.moduleName) == "Main");
        CHILD_CHECK(record.timeSec >= info.startTime && record.timeSec <= now + 1 && record.timeMs < 1000);
    }
    TQLogRecord after{};
    CHILD_CHECK(getTQLOGReaderRecord(&after) == 0 && after.length == 0);
    CHILD_CHECK(getTQLOGReaderRecord(nullptr) == -1);
    CHILD_CHECK(getTQLOGReaderSkipped() == 0);
    return 0;
}

TEST(ReaderHost, AProcessReadsAndDumpsItsOwnRing) {
    TempDir dir;
    test::WriteFile(dir.File("TQLogConf.ini"), kRingConfig);
    ChildProcess host;
    ASSERT_TRUE(host.StartRole("self_reader", {dir.File("TQLogConf.ini"), dir.File("own.log")},
                               dir.File("host.log")));
    EXPECT_EQ(host.Wait(), 0) << test::ReadFile(dir.File("host.log"));
}

}  // namespace
}  // namespace tqlog

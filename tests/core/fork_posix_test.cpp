// A host that forks: the child that logs gets a region, ring, log file and
// writer of its own and leaves the parent's alone; a child that only exits
// takes nothing of the parent's along; children forked while other threads
// log can log.
//
// A fork copies the allocator's locks as they stand. AddressSanitizer's
// allocator does not take them around fork, so a child forked while another
// thread is inside malloc or free can wait for ever in its first allocation
// on a lock that nobody in it will release (the glibc allocator is safe
// there). So these hosts fork only while their writer is parked outside the
// allocator (ParkedWriter), and the case whose loggers keep allocating as it
// forks runs only where the allocator is fork-safe.
#ifndef _WIN32

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/manager_fixture.h"
#include "sinks/sink_fixtures.h"
#include "support/child_process.h"
#include "support/test_files.h"
#include "util/process_id.h"

namespace tqlog {
namespace {

using test::ChildProcess;
using test::TempDir;

// ThreadSanitizer cannot follow a child that starts threads after a fork
// with threads running (it takes the child's new threads for the parent's),
// so under it only synchronous children are forked.
std::vector<bool> ModesToFork() {
#if defined(__SANITIZE_THREAD__)
    return {false};
#else
    return {false, true};
#endif
}

std::string ConfigFor(const std::string& sink, bool async, const TempDir& dir) {
    std::string ini = dir.File("TQLogConf.ini");
    if (sink == "ring") {
        test::WriteFile(ini, std::string("[global]\ndefault_appender=0\nasyncmode=") + (async ? "1" : "0") +
                                 "\n[appender]\nbuffer_max_size=1\n");
    } else {
        test::WriteConfig(ini, 3, async, dir.File("logs"));
    }
    return ini;
}

// Waits for a forked child; false when it did not end with status 0 within
// a minute (it is then killed).
bool ChildEndedWell(pid_t child) {
    for (int waited = 0; waited < 60000; ++waited) {
        int status = 0;
        pid_t ended = waitpid(child, &status, WNOHANG);
        if (ended == child) return WIFEXITED(status) && WEXITSTATUS(status) == 0;
        if (ended < 0) return false;
        test::SleepMs(1);
    }
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    std::fprintf(stderr, "forked child %d hung\n", static_cast<int>(child));
    return false;
}

// Ends a forked child at once: threads of the parent (its writer, other
// loggers) were not copied, and allocations they had under way must not
// count as the child's leaks. The child's region name goes with it, as at a
// normal end.
[[noreturn]] void EndForkedChild(ITQLOGManager* log, int code) {
    static_cast<CTQLOGManagerImp*>(log)->ReleaseRegionName();
    _exit(code);
}

// Holds a host's background writer still while the host forks: after a
// drain that left the queue empty, in its hook, where it holds no record
// block, no lock and is in no allocation. Nothing to do for a synchronous
// host, which has no writer. Made before the records it is about are
// logged; the host shuts down before it goes.
class ParkedWriter {
public:
    explicit ParkedWriter(ITQLOGManager* log) : manager_(static_cast<CTQLOGManagerImp*>(log)) {
        if (manager_->AsyncMode()) manager_->SetWriterHookForTesting(&ParkedWriter::AtPoint, this);
    }
    ~ParkedWriter() { ForgetInChild(); }
    ParkedWriter(const ParkedWriter&) = delete;
    ParkedWriter& operator=(const ParkedWriter&) = delete;

    // Returns once the writer is parked; the records logged before are
    // written by then.
    void Park() {
        if (!manager_->AsyncMode()) return;
        park_.store(true);
        // The writer may be asleep on its event already: wake it for one
        // more, empty, drain.
        while (!parked_.load()) {
            ManagerTestPeer::WakeWriter(*manager_);
            test::SleepMs(1);
        }
    }
    void Release() { park_.store(false); }
    // Also in the child, whose writer is not this one: its own must not
    // park.
    void ForgetInChild() {
        manager_->SetWriterHookForTesting(nullptr, nullptr);
        park_.store(false);
    }

private:
    static void AtPoint(CTQLOGManagerImp::WriterPoint point, void* context) {
        auto* self = static_cast<ParkedWriter*>(context);
        if (point != CTQLOGManagerImp::WriterPoint::kAfterDrain || !self->park_.load()) return;
        if (!ManagerTestPeer::NothingQueued(*self->manager_)) return;  // drained again first
        self->parked_.store(true);
        while (self->park_.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        self->parked_.store(false);
    }

    CTQLOGManagerImp* manager_;
    std::atomic<bool> park_{false};
    std::atomic<bool> parked_{false};
};

// The lines of this process's own ring, read by a reader of its own.
std::vector<std::string> OwnRingLines() {
    CTQLOGReaderImp reader;
    if (!reader.Attach(0)) return {};
    return test::ReadAllLines(reader);
}

int LogInForkedChild(ITQLOGManager* log, unsigned char net, const std::string& dir, bool ring) {
    // The parent's modules with the level the parent set last.
    CHILD_CHECK(log->GetModuleId("net") == net);
    CHILD_CHECK(!log->IsLevelEnabled(net, TQLOG_LEVEL_INFO));
    CHILD_CHECK(log->IsLevelEnabled(net, TQLOG_LEVEL_WARN));
    for (int i = 0; i < 2000; ++i) CHILD_CHECK(log->Log(net, TQLOG_LEVEL_WARN, "", 0, "child %d\n", i));
    CHILD_CHECK(!log->Log(net, TQLOG_LEVEL_INFO, "", 0, "child filtered\n"));
    log->Shutdown();
    if (ring) {
        CTQLOGReaderImp reader;
        CHILD_CHECK(reader.Attach(0));
        CHILD_CHECK(reader.GetModuleId("net") == net);
        CHILD_CHECK(reader.GetModuleLevel(net) == TQLOG_LEVEL_WARN);
        CHILD_CHECK(dumpLog2File(0, (dir + "/child.txt").c_str()) == 0);
    }
    test::WriteFile(dir + "/child.pid", GetProcessIdString());
    return 0;
}

// args: ini, directory, sink. Parent and child both log; each leaves its
// process id (and for the ring a dump of its ring) in the directory.
TQLOG_CHILD_ROLE(forking_host) {
    SetConfigPathForTesting(args.at(0));
    const std::string& dir = args.at(1);
    const bool ring = args.at(2) == "ring";
    ITQLOGManager* log = getTQLogInst();
    CHILD_CHECK(log != nullptr);
    unsigned char net = log->RegisterModule("net", 0, 0);
    CHILD_CHECK(net == 1);
    CHILD_CHECK(log->SetModuleLevel(net, TQLOG_LEVEL_WARN));
    ParkedWriter writer(log);
    for (int i = 0; i < 200; ++i) log->Log(net, TQLOG_LEVEL_WARN, "", 0, "parent before %d\n", i);
    writer.Park();
    // Still queued at the fork (in this thread's ring): the parent's to write.
    for (int i = 0; i < 50; ++i) log->Log(net, TQLOG_LEVEL_WARN, "", 0, "parent queued %d\n", i);
    pid_t child = fork();
    CHILD_CHECK(child >= 0);
    if (child == 0) {
        writer.ForgetInChild();
        EndForkedChild(log, LogInForkedChild(log, net, dir, ring));
    }
    writer.Release();
    for (int i = 0; i < 200; ++i) log->Log(net, TQLOG_LEVEL_WARN, "", 0, "parent after %d\n", i);
    CHILD_CHECK(ChildEndedWell(child));
    log->Shutdown();
    CHILD_CHECK(log->GetModuleId("net") == net);
    if (ring) CHILD_CHECK(dumpLog2File(0, (dir + "/parent.txt").c_str()) == 0);
    test::WriteFile(dir + "/parent.pid", GetProcessIdString());
    return 0;
}

// Every "<who> <n>" line for n = 0 to count - 1, each once and in order, and
// no other numbered lines.
void ExpectWholeSequence(const std::vector<std::string>& lines, const std::string& who, int count) {
    int next = 0;
    for (const std::string& line : lines) {
        std::size_t at = line.find(who + " ");
        if (at == std::string::npos) continue;
        int n = std::atoi(line.c_str() + at + who.size() + 1);
        ASSERT_EQ(n, next) << line;
        ++next;
    }
    EXPECT_EQ(next, count) << who;
}

TEST(Fork, ParentAndChildEachLogIntoTheirOwnSink) {
    for (const char* sink : {"ring", "files"}) {
        for (bool async : ModesToFork()) {
            SCOPED_TRACE(std::string(sink) + (async ? " async" : " sync"));
            TempDir dir;
            std::string ini = ConfigFor(sink, async, dir);
            ChildProcess host;
            ASSERT_TRUE(host.StartRole("forking_host", {ini, dir.Path(), sink}, dir.File("out.txt")));
            ASSERT_EQ(host.Wait(), 0) << test::ReadFile(dir.File("out.txt"));
            const std::string parentPid = test::ReadFile(dir.File("parent.pid"));
            const std::string childPid = test::ReadFile(dir.File("child.pid"));
            ASSERT_FALSE(parentPid.empty());
            ASSERT_FALSE(childPid.empty());
            ASSERT_NE(parentPid, childPid);

            std::vector<std::string> parentLines;
            std::vector<std::string> childLines;
            if (std::string(sink) == "ring") {
                parentLines = test::SplitLines(test::ReadFile(dir.File("parent.txt")));
                childLines = test::SplitLines(test::ReadFile(dir.File("child.txt")));
            } else {
                std::vector<std::string> files = test::ListFiles(dir.File("logs"));
                ASSERT_EQ(files.size(), 2u);
                for (const std::string& file : files) {
                    std::vector<std::string> lines = test::SplitLines(test::ReadFile(dir.File("logs/" + file)));
                    if (file.find("_" + parentPid + "_") != std::string::npos) parentLines = lines;
                    if (file.find("_" + childPid + "_") != std::string::npos) childLines = lines;
                }
            }
            EXPECT_EQ(test::CountContaining(parentLines, "child "), 0u);
            ExpectWholeSequence(parentLines, "parent before", 200);
            ExpectWholeSequence(parentLines, "parent queued", 50);
            ExpectWholeSequence(parentLines, "parent after", 200);
            EXPECT_EQ(test::CountContaining(childLines, "parent "), 0u);
            ExpectWholeSequence(childLines, "child", 2000);
            EXPECT_EQ(test::CountContaining(childLines, "net"), 2000u);
        }
    }
}

// args: ini, ready file, stop file. Forks a child that only exits, then
// stays until the stop file appears.
TQLOG_CHILD_ROLE(fork_child_exits) {
    SetConfigPathForTesting(args.at(0));
    ITQLOGManager* log = getTQLogInst();
    CHILD_CHECK(log != nullptr);
    ParkedWriter writer(log);
    CHILD_CHECK(log->Log(0, TQLOG_LEVEL_INFO, "", 0, "before the fork\n"));
    // The child's normal end then finds no allocation of a thread it does
    // not have.
    writer.Park();
    pid_t child = fork();
    CHILD_CHECK(child >= 0);
    if (child == 0) {
        writer.ForgetInChild();
        std::exit(0);
    }
    writer.Release();
    CHILD_CHECK(ChildEndedWell(child));
    CHILD_CHECK(log->Log(0, TQLOG_LEVEL_INFO, "", 0, "after the child\n"));
    test::WriteFile(args.at(1), "ready\n");
    CHILD_CHECK(test::WaitForFileContent(args.at(2), "stop", 60000));
    log->Shutdown();
    return 0;
}

TEST(Fork, ChildThatOnlyExitsLeavesTheParentsRegion) {
    for (bool async : ModesToFork()) {
        SCOPED_TRACE(async ? "async" : "sync");
        TempDir dir;
        std::string ini = ConfigFor("ring", async, dir);
        ChildProcess host;
        ASSERT_TRUE(host.StartRole("fork_child_exits", {ini, dir.File("ready"), dir.File("stop")},
                                   dir.File("out.txt")));
        ASSERT_TRUE(test::WaitForFileContent(dir.File("ready"), "ready")) << test::ReadFile(dir.File("out.txt"));
        CTQLOGReaderImp reader;
        EXPECT_TRUE(reader.Attach(static_cast<int>(host.Pid())));
        EXPECT_EQ(reader.GetModuleId("Main"), 0);
        test::WriteFile(dir.File("stop"), "stop\n");
        ASSERT_EQ(host.Wait(), 0) << test::ReadFile(dir.File("out.txt"));
        std::vector<std::string> lines = test::ReadAllLines(reader);
        EXPECT_EQ(test::CountContaining(lines, "before the fork"), 1u);
        EXPECT_EQ(test::CountContaining(lines, "after the child"), 1u);
    }
}

int LogAloneInChild(ITQLOGManager* log, unsigned char net, int child) {
    for (int i = 0; i < 50; ++i) CHILD_CHECK(log->Log(net, TQLOG_LEVEL_WARN, "", 0, "child %d line %d\n", child, i));
    log->Shutdown();
    std::vector<std::string> lines = OwnRingLines();
    CHILD_CHECK(test::CountContaining(lines, "child " + std::to_string(child) + " line") == 50);
    CHILD_CHECK(test::CountContaining(lines, "busy") == 0);
    return 0;
}

// args: ini. Six threads log without pause while the main thread forks
// children one after the other; each child logs on its own.
TQLOG_CHILD_ROLE(fork_while_logging) {
    SetConfigPathForTesting(args.at(0));
    ITQLOGManager* log = getTQLogInst();
    CHILD_CHECK(log != nullptr);
    unsigned char net = log->RegisterModule("net", 0, 0);
    std::atomic<bool> stop{false};
    std::vector<std::thread> loggers;
    for (int t = 0; t < 6; ++t) {
        loggers.emplace_back([&, t] {
            for (int i = 0; !stop.load(); ++i) {
                log->Log(net, TQLOG_LEVEL_INFO, "", 0, "busy %d %d\n", t, i);
                if (i % 64 == 0) log->RegisterModule("net", 0, 0);
                // Paced, so that the writer keeps up and the backlog stays small.
                if (i % 64 == 0) test::SleepMs(1);
            }
        });
    }
    int failed = 0;
    for (int c = 0; c < 20 && failed == 0; ++c) {
        pid_t child = fork();
        if (child < 0) {
            failed = 1;
            break;
        }
        if (child == 0) EndForkedChild(log, LogAloneInChild(log, net, c));
        if (!ChildEndedWell(child)) failed = 1;
    }
    stop.store(true);
    for (std::thread& logger : loggers) logger.join();
    log->Shutdown();
    return failed;
}

TEST(Fork, ChildrenForkedWhileThreadsLogCanLog) {
#if defined(__SANITIZE_ADDRESS__)
    // Six threads log (and allocate record blocks) without pause while the
    // main thread forks: a child forked while one of them is inside the
    // AddressSanitizer allocator can hang in its own first allocation,
    // whatever the library does (see the top of this file).
    GTEST_SKIP() << "the AddressSanitizer allocator is not fork-safe with threads";
#endif
    for (bool async : ModesToFork()) {
        SCOPED_TRACE(async ? "async" : "sync");
        TempDir dir;
        std::string ini = ConfigFor("ring", async, dir);
        ChildProcess host;
        ASSERT_TRUE(host.StartRole("fork_while_logging", {ini}, dir.File("out.txt")));
        EXPECT_EQ(host.Wait(), 0) << test::ReadFile(dir.File("out.txt"));
    }
}

}  // namespace
}  // namespace tqlog

#endif

// The edges of a manager's life: a host that ends without Shutdown, records
// logged after Shutdown, the writer's last drain under a forced interleaving,
// and Shutdown from several threads at once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/manager_fixture.h"
#include "platform/process.h"
#include "sinks/sink_fixtures.h"
#include "support/child_process.h"
#include "support/test_files.h"

namespace tqlog {
namespace {

using test::ChildProcess;
using test::TempDir;

constexpr int kRingSinkMb = 1;

std::string RingConfig(bool async) {
    return std::string("[global]\ndefault_appender=0\nasyncmode=") + (async ? "1" : "0") +
           "\n[appender]\nbuffer_max_size=" + std::to_string(kRingSinkMb) + "\n";
}

// The lines of the one log file in directory.
std::vector<std::string> LogFileLines(const std::string& directory) {
    std::vector<std::string> files = test::ListFiles(directory);
    if (files.size() != 1) return {};
    return test::SplitLines(test::ReadFile(directory + platform::PathSeparator() + files[0]));
}

// args: ini, "return" or "exit", ready file, go file, count. Logs count
// records once the go file appears and ends without Shutdown.
TQLOG_CHILD_ROLE(ends_without_shutdown) {
    SetConfigPathForTesting(args.at(0));
    ITQLOGManager* log = getTQLogInst();
    CHILD_CHECK(log != nullptr);
    test::WriteFile(args.at(2), "ready\n");
    CHILD_CHECK(test::WaitForFileContent(args.at(3), "go"));
    int count = std::stoi(args.at(4));
    for (int i = 0; i < count; ++i) CHILD_CHECK(log->Log(0, TQLOG_LEVEL_INFO, "", 0, "last words %d\n", i));
    if (args.at(1) == "exit") std::exit(0);
    return 0;
}

TEST(HostEnd, QueuedRecordsAreWrittenWithoutShutdown) {
    struct Case {
        const char* sink;
        const char* how;
    };
    const Case cases[] = {{"ring", "return"}, {"ring", "exit"},  {"console", "return"},
                          {"console", "exit"}, {"files", "return"}, {"files", "exit"}};
    const int count = 500;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.sink) + " " + c.how);
        TempDir dir;
        const std::string sink = c.sink;
        std::string ini = dir.File("TQLogConf.ini");
        if (sink == "ring") {
            test::WriteFile(ini, RingConfig(true));
        } else {
            test::WriteConfig(ini, sink == "console" ? 1 : 3, true, dir.File("logs"));
        }
        ChildProcess host;
        ASSERT_TRUE(host.StartRole("ends_without_shutdown",
                                   {ini, c.how, dir.File("ready"), dir.File("go"), std::to_string(count)},
                                   dir.File("out.txt")));
        ASSERT_TRUE(test::WaitForFileContent(dir.File("ready"), "ready")) << test::ReadFile(dir.File("out.txt"));
        // Attached before the host ends, the reader keeps the ring alive.
        CTQLOGReaderImp reader;
        if (sink == "ring") {
            ASSERT_TRUE(reader.Attach(static_cast<int>(host.Pid())));
        }
        test::WriteFile(dir.File("go"), "go\n");
        ASSERT_EQ(host.Wait(), 0) << test::ReadFile(dir.File("out.txt"));

        std::vector<std::string> lines;
        if (sink == "ring") lines = test::ReadAllLines(reader);
        if (sink == "console") lines = test::SplitLines(test::ReadFile(dir.File("out.txt")));
        if (sink == "files") lines = LogFileLines(dir.File("logs"));
        EXPECT_EQ(test::CountContaining(lines, "last words"), static_cast<std::size_t>(count));
        EXPECT_EQ(test::CountContaining(lines, "last words " + std::to_string(count - 1)), 1u);
    }
}

// After Shutdown each accepted record is written by its caller: nothing is
// left in the queue, however many records follow, and nothing is lost.
TEST(AfterShutdown, RecordsAreWrittenByTheCaller) {
    for (bool ring : {true, false}) {
        SCOPED_TRACE(ring ? "ring" : "files");
        TempDir dir;
        std::string ini = dir.File("TQLogConf.ini");
        if (ring) {
            test::WriteFile(ini, RingConfig(true));
        } else {
            test::WriteConfig(ini, 3, true, dir.File("logs"));
        }
        auto manager = std::make_unique<CTQLOGManagerImp>(ini);
        manager->InitAppender();
        ASSERT_TRUE(manager->AsyncMode());
        for (int i = 0; i < 100; ++i) manager->Log(0, TQLOG_LEVEL_INFO, "", 0, "before %d\n", i);
        manager->Shutdown();
        const int after = ring ? 20000 : 300;
        for (int i = 0; i < after; ++i) {
            ASSERT_TRUE(manager->Log(0, TQLOG_LEVEL_INFO, "", 0, "after %d\n", i));
            ASSERT_TRUE(ManagerTestPeer::QueueIsEmpty(*manager)) << i;
        }
        const int threads = 4;
        const int perThread = ring ? 2000 : 100;
        std::vector<std::thread> loggers;
        for (int t = 0; t < threads; ++t) {
            loggers.emplace_back([&, t] {
                for (int i = 0; i < perThread; ++i) {
                    manager->Log(0, TQLOG_LEVEL_INFO, "", 0, "thread %d %d end\n", t, i);
                }
            });
        }
        for (std::thread& logger : loggers) logger.join();
        EXPECT_TRUE(ManagerTestPeer::QueueIsEmpty(*manager));

        std::vector<std::string> lines;
        CTQLOGReaderImp reader;
        if (ring) {
            ASSERT_TRUE(reader.Attach(0));
            lines = test::ReadAllLines(reader);
        } else {
            lines = LogFileLines(dir.File("logs"));
        }
        // A 1 MB ring keeps the newest records of the 28100; files keep all.
        if (!ring) {
            EXPECT_EQ(test::CountContaining(lines, "before "), 100u);
            EXPECT_EQ(test::CountContaining(lines, "after "), static_cast<std::size_t>(after));
        }
        EXPECT_EQ(test::CountContaining(lines, "thread "), static_cast<std::size_t>(threads * perThread));
        for (int t = 0; t < threads; ++t) {
            std::string last = "thread " + std::to_string(t) + " " + std::to_string(perThread - 1) + " end";
            EXPECT_EQ(test::CountContaining(lines, last), 1u) << last;
        }
    }
}

// Holds the writer the first time it reaches one point of its loop, until
// the test releases it.
class WriterGate {
public:
    explicit WriterGate(CTQLOGManagerImp::WriterPoint point) : point_(point) {}

    static void Hook(CTQLOGManagerImp::WriterPoint point, void* context) {
        auto* gate = static_cast<WriterGate*>(context);
        if (point != gate->point_) return;
        std::unique_lock<std::mutex> hold(gate->mutex_);
        if (gate->reached_) return;
        gate->reached_ = true;
        gate->changed_.notify_all();
        gate->changed_.wait(hold, [gate] { return gate->released_; });
    }

    bool WaitUntilReached() {
        std::unique_lock<std::mutex> hold(mutex_);
        return changed_.wait_for(hold, std::chrono::seconds(60), [this] { return reached_; });
    }

    void Release() {
        std::lock_guard<std::mutex> hold(mutex_);
        released_ = true;
        changed_.notify_all();
    }

private:
    CTQLOGManagerImp::WriterPoint point_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool reached_ = false;
    bool released_ = false;
};

// Log(R0); the writer is held at a point of its loop; Log(R1); Shutdown
// clears the keep-running flag; only then does the writer go on. R1 was
// logged before Shutdown and must be written, wherever the writer was held.
TEST(LastDrain, RecordLoggedJustBeforeShutdownIsWritten) {
    using Point = CTQLOGManagerImp::WriterPoint;
    for (Point point : {Point::kAfterWake, Point::kAfterDrain}) {
        SCOPED_TRACE(point == Point::kAfterWake ? "held after the wake-up" : "held after the drain");
        TempDir dir;
        auto manager = test::MakeManager(dir, RingConfig(true).c_str());
        WriterGate gate(point);
        manager->SetWriterHookForTesting(&WriterGate::Hook, &gate);
        ASSERT_TRUE(manager->Log(0, TQLOG_LEVEL_INFO, "", 0, "R0\n"));
        ASSERT_TRUE(gate.WaitUntilReached());
        ASSERT_TRUE(manager->Log(0, TQLOG_LEVEL_INFO, "", 0, "R1\n"));
        std::thread stopper([&] { manager->Shutdown(); });
        for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
             ManagerTestPeer::WriterKeepsRunning(*manager) && std::chrono::steady_clock::now() < deadline;) {
            std::this_thread::yield();
        }
        EXPECT_FALSE(ManagerTestPeer::WriterKeepsRunning(*manager));
        gate.Release();
        stopper.join();

        CTQLOGReaderImp reader;
        ASSERT_TRUE(reader.Attach(0));
        std::vector<std::string> lines = test::ReadAllLines(reader);
        EXPECT_EQ(test::CountContaining(lines, "R0\n"), 1u);
        EXPECT_EQ(test::CountContaining(lines, "R1\n"), 1u);
    }
}

// Several threads call Shutdown at the same moment while others still log:
// every call returns once the writer has ended, and every record is written
// exactly once, in each producer's order.
TEST(ConcurrentShutdown, OneStopsTheWriterTheOthersWaitForIt) {
    const int rounds = 20;
    const int producers = 3;
    const int perProducer = 300;
    const int stoppers = 4;
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        TempDir dir;
        auto manager = test::MakeManager(dir, RingConfig(true).c_str());
        std::atomic<int> waiting{producers + stoppers};
        auto startTogether = [&waiting] {
            waiting.fetch_sub(1);
            while (waiting.load() > 0) std::this_thread::yield();
        };
        std::vector<std::thread> threads;
        for (int p = 0; p < producers; ++p) {
            threads.emplace_back([&, p] {
                startTogether();
                for (int i = 0; i < perProducer; ++i) {
                    manager->Log(0, TQLOG_LEVEL_INFO, "", 0, "p%d n%d\n", p, i);
                }
            });
        }
        for (int s = 0; s < stoppers; ++s) {
            threads.emplace_back([&] {
                startTogether();
                manager->Shutdown();
                EXPECT_FALSE(ManagerTestPeer::WriterKeepsRunning(*manager));
            });
        }
        for (std::thread& thread : threads) thread.join();
        manager->Shutdown();  // once more, from the test: no effect

        CTQLOGReaderImp reader;
        ASSERT_TRUE(reader.Attach(0));
        std::vector<std::string> lines = test::ReadAllLines(reader);
        ASSERT_EQ(test::CountContaining(lines, "] p"), static_cast<std::size_t>(producers * perProducer));
        std::vector<int> next(producers, 0);
        for (const std::string& line : lines) {
            int p = -1;
            int n = -1;
            std::size_t at = line.find("] p");
            if (at == std::string::npos || std::sscanf(line.c_str() + at, "] p%d n%d", &p, &n) != 2) continue;
            ASSERT_TRUE(p >= 0 && p < producers) << line;
            EXPECT_EQ(n, next[p]) << line;
            next[p] = n + 1;
        }
    }
}

}  // namespace
}  // namespace tqlog

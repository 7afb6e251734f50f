// The background writer at volume, against sinks that count what reaches
// them: nothing lost, nothing twice, every thread's records in its order,
// also when the sink fails writes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/manager_fixture.h"
#include "support/test_sinks.h"

namespace tqlog {
namespace {

using test::TempDir;

#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__) || defined(_WIN32)
constexpr int kPerThread = 5000;
#else
constexpr int kPerThread = 50000;
#endif
constexpr int kThreads = 8;

// Logs perThread records "t<thread> n<i>" from each of kThreads threads
// into a manager whose writer hands them to sink, then shuts it down.
void LogFromThreads(RecordSink* sink, int perThread) {
    TempDir dir;
    auto manager = test::MakeManager(dir, "[global]\ndefault_appender=2\nasyncmode=1\n", false);
    manager->SetSinkForTesting(sink);
    manager->InitAppender();
    ASSERT_TRUE(manager->AsyncMode());
    std::vector<std::thread> producers;
    for (int t = 0; t < kThreads; ++t) {
        producers.emplace_back([&manager, t, perThread] {
            for (int i = 0; i < perThread; ++i) manager->Log(0, 2, "f", 1, "t%d n%d", t, i);
        });
    }
    for (std::thread& producer : producers) producer.join();
    manager->Shutdown();
}

// Every record exactly once, each thread's in its order.
void ExpectEveryRecordOnceInThreadOrder(const std::vector<std::string>& texts, int perThread) {
    std::vector<int> next(kThreads, 0);
    for (const std::string& text : texts) {
        char* end = nullptr;
        ASSERT_EQ(text[0], 't') << text;
        long t = std::strtol(text.c_str() + 1, &end, 10);
        ASSERT_TRUE(t >= 0 && t < kThreads && end[0] == ' ' && end[1] == 'n') << text;
        long n = std::strtol(end + 2, &end, 10);
        ASSERT_EQ(n, next[t]) << "thread " << t;
        ++next[t];
    }
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(next[t], perThread) << "thread " << t;
}

TEST(AsyncWriter, ManyThreadsLoseNothing) {
    test::CountingSink sink;
    LogFromThreads(&sink, kPerThread);
    ExpectEveryRecordOnceInThreadOrder(sink.Texts(), kPerThread);
    EXPECT_GE(sink.WakeUps(), 1);
}

// A write that fails ends the drain, not the records behind it: they are
// written at the writer's next look, the last ones at Shutdown. (The writer
// looks again after a pause, so a sink that always fails takes one record
// per pause: few records here.)
TEST(AsyncWriter, FailedWritesLeaveNoRecordBehind) {
    constexpr int kRecords = 25;
    for (int failEvery : {1, 7}) {
        SCOPED_TRACE(failEvery);
        test::FailingSink sink(failEvery);
        LogFromThreads(&sink, kRecords);
        ExpectEveryRecordOnceInThreadOrder(sink.Texts(), kRecords);
    }
}

}  // namespace
}  // namespace tqlog

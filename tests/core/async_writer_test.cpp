// The background writer at volume, against sinks that count what reaches
// them: nothing lost, nothing twice, every thread's records in its order,
// also when the sink fails writes, with and without the threads' own rings.
#include <gtest/gtest.h>

#include <cstdint>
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

// Slots of the producers' own rings: the default; none, so that every
// record goes through the shared queue; and so few that each thread keeps
// overflowing into the queue and coming back to its ring.
constexpr std::uint32_t kRingSlots[] = {ThreadBuffers::kDefaultSlots, 0, 4};

// Logs perThread records "t<thread> n<i>" from each of kThreads threads
// into a manager whose writer hands them to sink, then shuts it down; the
// records the manager counted as lost.
std::uint64_t LogFromThreads(RecordSink* sink, int perThread,
                             std::uint32_t ringSlots = ThreadBuffers::kDefaultSlots) {
    TempDir dir;
    auto manager = test::MakeManager(dir, "[global]\ndefault_appender=2\nasyncmode=1\n", false);
    ManagerTestPeer::SetRingSlots(*manager, ringSlots);
    manager->SetSinkForTesting(sink);
    manager->InitAppender();
    EXPECT_TRUE(manager->AsyncMode());
    std::vector<std::thread> producers;
    for (int t = 0; t < kThreads; ++t) {
        producers.emplace_back([&manager, t, perThread] {
            for (int i = 0; i < perThread; ++i) manager->Log(0, 2, "f", 1, "t%d n%d", t, i);
        });
    }
    for (std::thread& producer : producers) producer.join();
    manager->Shutdown();
    return manager->LostRecords();
}

// Every record exactly once, each thread's in its order; with gaps, each
// thread's records at most once and in order, and how many there are.
std::size_t ExpectRecordsOnceInThreadOrder(const std::vector<std::string>& texts, int perThread,
                                           bool gaps) {
    std::vector<int> next(kThreads, 0);
    for (const std::string& text : texts) {
        char* end = nullptr;
        EXPECT_EQ(text[0], 't') << text;
        long t = std::strtol(text.c_str() + 1, &end, 10);
        if (!(t >= 0 && t < kThreads && end[0] == ' ' && end[1] == 'n')) {
            ADD_FAILURE() << text;
            return 0;
        }
        long n = std::strtol(end + 2, &end, 10);
        if (gaps ? n < next[t] : n != next[t]) {
            ADD_FAILURE() << "thread " << t << ": " << n << " after " << next[t] - 1;
            return 0;
        }
        next[t] = static_cast<int>(n) + 1;
    }
    for (int t = 0; t < kThreads; ++t) {
        if (gaps) {
            EXPECT_LE(next[t], perThread) << "thread " << t;
        } else {
            EXPECT_EQ(next[t], perThread) << "thread " << t;
        }
    }
    return texts.size();
}

void ExpectEveryRecordOnceInThreadOrder(const std::vector<std::string>& texts, int perThread) {
    ExpectRecordsOnceInThreadOrder(texts, perThread, false);
}

TEST(AsyncWriter, ManyThreadsLoseNothing) {
    for (std::uint32_t slots : kRingSlots) {
        SCOPED_TRACE(slots);
        test::CountingSink sink;
        EXPECT_EQ(LogFromThreads(&sink, kPerThread, slots), 0u);
        ExpectEveryRecordOnceInThreadOrder(sink.Texts(), kPerThread);
        EXPECT_GE(sink.WakeUps(), 1);
    }
}

// A write that fails ends the drain, not the records behind it: they are
// written at the writer's next look, the last ones at Shutdown. (The writer
// looks again after a pause, so a sink that always fails takes one record
// per pause: few records here.)
TEST(AsyncWriter, FailedWritesLeaveNoRecordBehind) {
    constexpr int kRecords = 25;
    for (std::uint32_t slots : kRingSlots) {
        for (int failEvery : {1, 7}) {
            SCOPED_TRACE(std::to_string(slots) + " slots, failing every " + std::to_string(failEvery));
            test::FailingSink sink(failEvery);
            LogFromThreads(&sink, kRecords, slots);
            ExpectEveryRecordOnceInThreadOrder(sink.Texts(), kRecords);
        }
    }
}

// A sink that runs out of memory costs the records it could not write, each
// counted, and nothing else: the writer lives on, prepares the sink again
// until that works, and writes the records that follow.
TEST(AsyncWriter, AWriteThatRunsOutOfMemoryDropsOnlyThatRecord) {
    test::ThrowingSink sink(1, 10);
    const std::uint64_t lost = LogFromThreads(&sink, kPerThread / 10);
    EXPECT_EQ(sink.Preparations(), 2);
    const std::size_t kept = ExpectRecordsOnceInThreadOrder(sink.Texts(), kPerThread / 10, true);
    EXPECT_GT(kept, 0u);
    EXPECT_EQ(kept + lost, static_cast<std::size_t>(kThreads) * (kPerThread / 10));
    EXPECT_EQ(lost, static_cast<std::uint64_t>(kThreads) * (kPerThread / 10) / 10);
}

}  // namespace
}  // namespace tqlog

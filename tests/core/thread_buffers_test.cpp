// The threads' own rings: merged by time, handed back once their thread has
// ended and they are read, each thread's order kept when its ring overflows
// into the shared queue, and many threads through the real ring sink as a
// reader of the region sees them.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/manager_fixture.h"
#include "core/async_writer.h"
#include "core/sink_writes.h"
#include "core/thread_buffers.h"
#include "sync/mutex.h"

namespace tqlog {
namespace {

using test::TempDir;

// Publishes one record per time into the calling thread's ring of buffers.
void PublishAt(ThreadBuffers& buffers, const std::vector<int>& times) {
    ThreadRing* ring = buffers.RingOfThisThread();
    ASSERT_NE(ring, nullptr);
    for (int time : times) {
        TQLogData* slot = ring->Reserve();
        ASSERT_NE(slot, nullptr);
        slot->timeSec = 0;
        slot->timeUsec = time;
        ring->Publish();
    }
}

// The times of every record of buffers, in the order the merge hands them out.
std::vector<int> ReadMerged(ThreadBuffers& buffers) {
    std::vector<int> times;
    buffers.Refresh();
    for (ThreadRing* ring; (ring = buffers.OldestReadable()) != nullptr || buffers.Refresh();) {
        if (ring == nullptr) continue;
        times.push_back(ring->Oldest().timeUsec);
        ring->Consume();
    }
    return times;
}

TEST(ThreadBuffers, MergesByTimeAndHandsRingsBackOnceTheirThreadEndedAndTheyAreRead) {
    ThreadBuffers buffers;
    for (const std::vector<int>& times : {std::vector<int>{5, 20}, {10, 15}, {1, 30}}) {
        std::thread([&] { PublishAt(buffers, times); }).join();
    }
    EXPECT_EQ(buffers.RingsForTesting(), 3u);
    EXPECT_EQ(ReadMerged(buffers), (std::vector<int>{1, 5, 10, 15, 20, 30}));
    EXPECT_FALSE(buffers.Refresh());
    EXPECT_EQ(buffers.RingsForTesting(), 0u);
}

// A thread that logs to a second writer lets its first ring go: the first
// writer hands it back once it has read it, while the thread lives on.
TEST(ThreadBuffers, AThreadThatMovesToAnotherWriterLetsItsRingGo) {
    ThreadBuffers first;
    ThreadBuffers second;
    PublishAt(first, {1, 2});
    PublishAt(second, {3});
    PublishAt(first, {4});
    EXPECT_EQ(first.RingsForTesting(), 2u);
    EXPECT_EQ(ReadMerged(first), (std::vector<int>{1, 2, 4}));
    EXPECT_FALSE(first.Refresh());
    EXPECT_EQ(first.RingsForTesting(), 1u);  // the thread's current ring
    EXPECT_EQ(ReadMerged(second), (std::vector<int>{3}));
}

// Records "r<i>" of one thread into a writer whose rings hold 4: the ring
// fills, the rest goes through the shared queue, and once the ring has room
// again the next records go into it behind queued ones. They come out in the
// order logged, also with a clock that steps back at every record, which
// leaves the merge nothing to go by but each thread's own order.
TEST(ThreadBuffers, OneThreadsRecordsStayInOrderThroughAnOverflow) {
    CTQMutex lock;
    SinkWrites writes(lock);
    AsyncWriter writer(writes);
    writer.SetRingSlots(4);
    int logged = 0;
    int taken = 0;
    auto log = [&](int count) {
        for (int i = 0; i < count; ++i) {
            ASSERT_TRUE(writer.Enqueue([&](TQLogData* record) {
                record->timeSec = 1000 - logged;
                record->timeUsec = 0;
                record->length = std::snprintf(record->text, sizeof(record->text), "r%d", logged);
            }));
            ++logged;
        }
    };
    auto take = [&](int count) {
        for (int i = 0; i < count; ++i) {
            TQLogData record;
            ASSERT_TRUE(writer.TakeForTesting(&record)) << "after r" << taken - 1;
            EXPECT_EQ(std::string(record.text), "r" + std::to_string(taken++));
        }
    };
    // The work runs on a thread of its own: the process's first thread may
    // have no ring (its end is the process's).
    std::thread([&] {
        log(10);   // r0..r3 in the ring, r4..r9 queued
        take(3);   // r0..r2: the ring has room again
        log(10);   // r10..r12 in the ring behind r3, r13..r19 queued
        take(17);  // r3, r4..r9 from the queue, r10..r12, r13..r19
        log(6);    // r20..r23 in the ring, r24 and r25 queued
        take(6);
    }).join();
    EXPECT_EQ(taken, logged);
    TQLogData none;
    EXPECT_FALSE(writer.TakeForTesting(&none));
}

#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__) || defined(_WIN32)
constexpr int kStressPerThread = 1500;
#else
constexpr int kStressPerThread = 10000;
#endif
constexpr int kStressThreads = 12;

// Many threads with small rings (overflowing all the time) log through the
// background writer into the shared-memory ring and end before Shutdown; a
// reader of the region must find each thread's records once, in its order.
TEST(ThreadBuffers, ManyThreadsThroughTheRingSinkAsAReaderSeesThem) {
    TempDir dir;
    auto manager = test::MakeManager(
        dir, "[global]\ndefault_appender=0\nasyncmode=1\n[appender]\nbuffer_max_size=32\n", false);
    ManagerTestPeer::SetRingSlots(*manager, 16);
    manager->InitAppender();
    ASSERT_TRUE(manager->AsyncMode());
    std::vector<std::thread> producers;
    for (int t = 0; t < kStressThreads; ++t) {
        producers.emplace_back([&manager, t] {
            for (int i = 0; i < kStressPerThread; ++i) manager->Log(0, 2, "f", 1, "stress t%d n%d\n", t, i);
        });
    }
    for (std::thread& producer : producers) producer.join();
    manager->Shutdown();
    EXPECT_EQ(manager->LostRecords(), 0u);

    CTQLOGReaderImp reader;
    ASSERT_TRUE(reader.Attach(0));
    std::vector<int> next(kStressThreads, 0);
    for (const std::string& line : test::ReadAllLines(reader)) {
        const char* text = std::strstr(line.c_str(), "stress t");
        ASSERT_NE(text, nullptr) << line;
        int t = -1;
        int n = -1;
        ASSERT_EQ(std::sscanf(text, "stress t%d n%d", &t, &n), 2) << line;
        ASSERT_TRUE(t >= 0 && t < kStressThreads) << line;
        ASSERT_EQ(n, next[t]) << "thread " << t;
        ++next[t];
    }
    for (int t = 0; t < kStressThreads; ++t) EXPECT_EQ(next[t], kStressPerThread) << "thread " << t;
}

}  // namespace
}  // namespace tqlog

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/event.h"
#include "platform/mutex.h"
#include "platform/process.h"
#include "platform/thread.h"
#include "support/test_files.h"

namespace tqlog {
namespace {

using platform::AutoResetEvent;

class EventNoLimit : public ::testing::TestWithParam<int> {};

TEST_P(EventNoLimit, WaitLastsUntilAnotherThreadSignals) {
    AutoResetEvent event;
    ASSERT_TRUE(event.IsValid());
    std::atomic<bool> signalled{false};
    std::thread signaller([&] {
        test::SleepMs(50);
        signalled.store(true);
        event.Set();
    });
    // A wait that returned at once (a poll) would come back false, or before
    // the flag was set.
    EXPECT_TRUE(event.Wait(GetParam()));
    EXPECT_TRUE(signalled.load());
    signaller.join();
}

INSTANTIATE_TEST_SUITE_P(ZeroAndNegative, EventNoLimit, ::testing::Values(0, -1));

TEST(Event, SignalsBeforeTheWaitCountAsOne) {
    AutoResetEvent event;
    std::thread early([&] { event.Set(); });
    early.join();
    event.Set();
    EXPECT_TRUE(event.Wait(100));
    EXPECT_FALSE(event.Wait(100));
    event.Set();
    EXPECT_TRUE(event.Wait(100));
}

// Bounds the waits of the stress tests that must end signalled, so that a
// lost wake-up fails the test instead of hanging it. Far beyond any
// scheduling delay: this is no speed goal.
constexpr int kLostWakeUpGuardMs = 30000;

// Producers publish with a plain store and then signal, as a log call does;
// the consumer waits whenever it has not seen everything yet. Some Set is
// still to come then, so the wait must end signalled; a lost wake-up, or a
// Set that does not publish the store before it, makes it time out.
TEST(Event, StressNoSignalIsLostBetweenManySettersAndOneWaiter) {
    constexpr int kProducers = 4;
    constexpr int kItems = 20000;
    AutoResetEvent event;
    std::atomic<int> published[kProducers] = {};
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back([&, p] {
            for (int i = 1; i <= kItems; ++i) {
                // Sequentially consistent, as Set requires of what the
                // waiter must see.
                published[p].store(i);
                event.Set();
            }
        });
    }
    int seen = 0;
    bool lost = false;
    while (!lost) {
        int sum = 0;
        for (auto& count : published) sum += count.load(std::memory_order_relaxed);
        seen = sum;
        if (seen == kProducers * kItems) break;
        lost = !event.Wait(kLostWakeUpGuardMs);
    }
    for (auto& producer : producers) producer.join();
    EXPECT_FALSE(lost) << "seen " << seen;
    EXPECT_EQ(seen, kProducers * kItems);
}

TEST(Event, StressPingPongBetweenTwoThreads) {
    constexpr int kRounds = 20000;
    AutoResetEvent ping;
    AutoResetEvent pong;
    int shared = 0;  // handed back and forth by the events alone
    std::atomic<bool> lost{false};
    std::thread partner([&] {
        for (int i = 0; i < kRounds && !lost.load(); ++i) {
            if (!ping.Wait(kLostWakeUpGuardMs)) {
                lost.store(true);
                break;
            }
            ++shared;
            pong.Set();
        }
    });
    for (int i = 0; i < kRounds && !lost.load(); ++i) {
        ++shared;
        ping.Set();
        if (!pong.Wait(kLostWakeUpGuardMs)) lost.store(true);
    }
    partner.join();
    EXPECT_FALSE(lost.load());
    EXPECT_EQ(shared, 2 * kRounds);
}

TEST(RecursiveMutex, StressExcludesOtherThreadsAndNestsOnTheHolder) {
    constexpr int kThreads = 4;
    constexpr int kIterations = 20000;
    platform::RecursiveMutex mutex;
    long counter = 0;  // guarded by the mutex only
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kIterations; ++i) {
                mutex.Lock();
                mutex.Lock();  // a second Lock of the holder must not block
                ++counter;
                mutex.Unlock();
                ++counter;  // still held once
                mutex.Unlock();
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(counter, 2L * kThreads * kIterations);
}

struct ThreadProbe {
    int argument = 0;
    std::atomic<int> seen{0};
    std::atomic<std::uint32_t> threadId{0};
};

void ProbeEntry(void* argument) {
    auto* probe = static_cast<ThreadProbe*>(argument);
    test::SleepMs(50);  // Join must wait for this
    probe->threadId.store(platform::CurrentThreadId());
    probe->seen.store(probe->argument);
}

TEST(Thread, StartRunsTheEntryOnANewThreadAndJoinWaitsForItsEnd) {
    ThreadProbe probe;
    probe.argument = 42;
    platform::ThreadHandle handle = platform::StartThread(&ProbeEntry, &probe);
    ASSERT_NE(handle, 0u);
    platform::JoinThread(handle);
    EXPECT_EQ(probe.seen.load(), 42);
    EXPECT_NE(probe.threadId.load(), 0u);
    EXPECT_NE(probe.threadId.load(), platform::CurrentThreadId());
}

}  // namespace
}  // namespace tqlog

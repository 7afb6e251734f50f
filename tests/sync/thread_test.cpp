/*
 * Exercises the worker thread wrapper and the scoped lock with real threads. A body records what
 * it saw in atomics, and the test reads them after Stop, so the checks rely on Stop waiting for
 * the body to finish.
 */
#include "sync/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

#include "platform/process.h"
#include "sync/mutex.h"

namespace tqlog {
namespace {

class Counter {
public:
    int Body(int argument) {
        runs.fetch_add(1);
        seenArgument.store(argument);
        threadId.store(platform::CurrentThreadId());
        return 42;  // the thread's own exit code stays 0 whatever this returns
    }
    std::atomic<int> runs{0};
    std::atomic<int> seenArgument{0};
    std::atomic<std::uint32_t> threadId{0};
};

TEST(WorkerThread, RunsTheMemberFunctionOnceOnANewThreadWithItsArgument) {
    Counter counter;
    CTQThreadDele<Counter> worker;
    ASSERT_TRUE(worker.Start(&counter, &Counter::Body, 7));
    // Body is short and may already have returned by now, so this holds only if IsRunning stays
    // true until Stop, not just while the body executes.
    EXPECT_TRUE(worker.IsRunning());
    worker.Stop();
    EXPECT_FALSE(worker.IsRunning());
    EXPECT_EQ(counter.runs.load(), 1);
    EXPECT_EQ(counter.seenArgument.load(), 7);
    EXPECT_NE(counter.threadId.load(), platform::CurrentThreadId());
    worker.Stop();  // a second Stop returns at once
}

TEST(WorkerThread, NullObjectStartsNothingAndStopWithoutStartReturns) {
    CTQThreadDele<Counter> worker;
    EXPECT_FALSE(worker.Start(nullptr, &Counter::Body, 1));
    EXPECT_FALSE(worker.IsRunning());
    worker.Stop();
}

TEST(ScopedLock, AnExceptionThroughTheBlockLeavesTheMutexFree) {
    CTQMutex mutex;
    try {
        ScopedLock hold(&mutex);
        throw std::runtime_error("leave the block");
    } catch (const std::runtime_error&) {
    }
    std::atomic<bool> taken{false};
    struct Taker {
        CTQMutex* mutex;
        std::atomic<bool>* taken;
        int Take(int) {
            // Locking from a second thread matters: a mutex that its owner may lock again would
            // let the throwing thread back in even if the unwinding had not released it.
            ScopedLock hold(mutex);
            taken->store(true);
            return 0;
        }
    } taker{&mutex, &taken};
    CTQThreadDele<Taker> worker;
    ASSERT_TRUE(worker.Start(&taker, &Taker::Take, 0));
    worker.Stop();
    EXPECT_TRUE(taken.load());
}

}  // namespace
}  // namespace tqlog

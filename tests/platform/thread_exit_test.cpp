#include "platform/thread_exit.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace tqlog {
namespace {

struct Log {
    std::vector<int> calls;
};

void RecordOne(void* argument) { static_cast<Log*>(argument)->calls.push_back(1); }
void RecordTwo(void* argument) { static_cast<Log*>(argument)->calls.push_back(2); }

// The calls run when the thread ends, in the order they were registered, each
// with its argument, and only for the thread that registered them.
TEST(ThreadExit, CallsRunInOrderWhenTheirThreadEnds) {
    Log log;
    Log other;
    std::thread([&] {
        ASSERT_TRUE(platform::CallAtThreadExit(&RecordOne, &log));
        ASSERT_TRUE(platform::CallAtThreadExit(&RecordTwo, &log));
        EXPECT_TRUE(log.calls.empty());
    }).join();
    std::thread([&] { ASSERT_TRUE(platform::CallAtThreadExit(&RecordTwo, &other)); }).join();
    EXPECT_EQ(log.calls, (std::vector<int>{1, 2}));
    EXPECT_EQ(other.calls, (std::vector<int>{2}));
}

}  // namespace
}  // namespace tqlog

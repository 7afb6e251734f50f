// The thread id is read once per thread: it must still be each thread's own,
// and a forked child's, whose forking thread has a new id there.
#ifndef _WIN32

#include <gtest/gtest.h>

#include <thread>

#include <sys/wait.h>
#include <unistd.h>

#include "platform/process.h"

namespace tqlog {
namespace {

TEST(ThreadId, EachThreadGetsItsOwn) {
    const std::uint32_t mine = platform::CurrentThreadId();
    EXPECT_EQ(mine, static_cast<std::uint32_t>(gettid()));
    EXPECT_EQ(platform::CurrentThreadId(), mine);
    std::uint32_t other = 0;
    std::uint32_t otherSystem = 0;
    std::thread thread([&] {
        other = platform::CurrentThreadId();
        otherSystem = static_cast<std::uint32_t>(gettid());
    });
    thread.join();
    EXPECT_EQ(other, otherSystem);
    EXPECT_NE(other, mine);
}

// In the child the forking thread is the process's only thread: its id is
// the child's pid. Forked from the main thread and from another one, each
// having read its id before.
TEST(ThreadId, ForkedChildReadsItsOwn) {
    auto forkAndCheck = [] {
        const std::uint32_t before = platform::CurrentThreadId();
        pid_t child = fork();
        if (child == 0) {
            std::uint32_t id = platform::CurrentThreadId();
            _exit(id == static_cast<std::uint32_t>(getpid()) && id != before ? 0 : 1);
        }
        int status = -1;
        if (child < 0 || waitpid(child, &status, 0) != child) return false;
        return WIFEXITED(status) && WEXITSTATUS(status) == 0 && platform::CurrentThreadId() == before;
    };
    EXPECT_TRUE(forkAndCheck());
    bool fromThread = false;
    std::thread thread([&] { fromThread = forkAndCheck(); });
    thread.join();
    EXPECT_TRUE(fromThread);
}

}  // namespace
}  // namespace tqlog

#endif

#include <gtest/gtest.h>

#include "support/child_process.h"

#if defined(__SANITIZE_THREAD__)
// Hosts that fork while threads run have children that start threads of
// their own (their writers), which ThreadSanitizer refuses by default.
extern "C" const char* __tsan_default_options() { return "die_after_fork=0"; }
#endif

int main(int argc, char** argv) {
    int exitCode = 0;
    if (tqlog::test::RunChildRoleIfAsked(argc, argv, &exitCode)) return exitCode;
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

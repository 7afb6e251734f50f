/*
 * Runs either a child role or the tests.
 */
#include <gtest/gtest.h>

#include "support/child_process.h"

int main(int argc, char** argv) {
    int exitCode = 0;
    // Must precede InitGoogleTest, which edits argv.
    if (tqlog::test::RunChildRoleIfAsked(argc, argv, &exitCode)) return exitCode;
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

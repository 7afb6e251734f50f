// Console lines reach standard output as they are logged, even when it is a
// pipe (fully buffered) and the host then dies without running its exit
// handlers.
#ifndef _WIN32

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <sys/resource.h>

#include "core/manager.h"
#include "sinks/sink_fixtures.h"
#include "support/child_process.h"
#include "support/test_files.h"

namespace tqlog {
namespace {

using test::ChildProcess;
using test::TempDir;

constexpr int kLines = 20;

// args: ini, die file. Logs kLines console lines, then aborts: at once, or
// (with a die file) once that file appears, after the lines have been seen.
TQLOG_CHILD_ROLE(console_then_abort) {
    SetConfigPathForTesting(args.at(0));
    ITQLOGManager* log = getTQLogInst();
    CHILD_CHECK(log != nullptr);
    for (int i = 0; i < kLines; ++i) CHILD_CHECK(log->Log(0, TQLOG_LEVEL_INFO, "", 0, "console %d\n", i));
    if (args.size() > 1) CHILD_CHECK(test::WaitForFileContent(args.at(1), "die", 60000));
    struct rlimit noCore {};
    setrlimit(RLIMIT_CORE, &noCore);
    std::abort();
}

TEST(ConsoleSink, LinesOnAPipeSurviveAnAbort) {
    for (bool async : {false, true}) {
        SCOPED_TRACE(async ? "async" : "sync");
        TempDir dir;
        std::string ini = test::WriteConfig(dir.File("TQLogConf.ini"), 1, async);
        std::string out = dir.File("out.txt");
        // The host's standard output is a pipe into cat, which keeps what it
        // receives in a file.
        std::string command = "\"$0\" --tqlog-child console_then_abort \"$1\"";
        std::vector<std::string> args = {"-c", "", test::SelfPath(), ini};
        if (async) {
            command += " \"$2\"";
            args.push_back(dir.File("die"));
        }
        args[1] = command + " | cat > \"" + out + "\"";
        ChildProcess shell;
        ASSERT_TRUE(shell.StartProgram("/bin/sh", args, dir.File("shell.txt")));
        if (async) {
            // The writer has written every line before the host dies: its
            // lines must already be out, not in a buffer.
            EXPECT_TRUE(test::WaitForFileContent(out, "console " + std::to_string(kLines - 1)));
            test::WriteFile(dir.File("die"), "die\n");
        }
        shell.Wait();
        std::vector<std::string> lines = test::SplitLines(test::ReadFile(out));
        ASSERT_EQ(lines.size(), static_cast<std::size_t>(kLines)) << test::ReadFile(dir.File("shell.txt"));
        for (int i = 0; i < kLines; ++i) {
            EXPECT_NE(lines[i].find(": console " + std::to_string(i) + "\n"), std::string::npos) << lines[i];
        }
    }
}

}  // namespace
}  // namespace tqlog

#endif

// The source-position macros of tqlog.h, as a host uses them: in a second
// process with the process's own manager, steered by the reader of this one.
//
// This file is built with the floor at INFO, so TRACE and DEBUG must vanish.
#define TQLOG_ACTIVE_LEVEL 2
#include "tqlog.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "core/manager.h"
#include "support/child_process.h"
#include "support/test_files.h"

namespace tqlog {
namespace {

using test::ChildProcess;
using test::TempDir;

int g_evaluated = 0;
int Evaluate() { return ++g_evaluated; }

const char kRingConfig[] = "[global]\ndefault_appender=0\n[appender]\nbuffer_max_size=1\n";

// args: ini, ready file, go file, done file, finish file.
TQLOG_CHILD_ROLE(macro_host) {
    SetConfigPathForTesting(args.at(0));
    // The first macro of the process creates the manager.
    TQLOG_INFO(0, "first %d", Evaluate());
    CHILD_CHECK(g_evaluated == 1);
    ITQLOGManager* log = getTQLogInst();
    CHILD_CHECK(log != nullptr);
    unsigned char mac = log->RegisterModule("mac", 0, TQLOG_FLAG_FILELINE);
    CHILD_CHECK(mac == 1);

    // Below the floor nothing is left, though the module would take TRACE.
    CHILD_CHECK(log->SetModuleLevel(mac, TQLOG_LEVEL_TRACE));
    TQLOG_TRACE(mac, "trace %d", Evaluate());
    TQLOG_DEBUG(mac, "debug %d", Evaluate());
    CHILD_CHECK(g_evaluated == 1);
    CHILD_CHECK(log->Log(mac, TQLOG_LEVEL_TRACE, "direct.cpp", 7, "direct\n"));

    // Above the floor the module's threshold decides, before the arguments
    // are evaluated.
    CHILD_CHECK(log->SetModuleLevel(mac, TQLOG_LEVEL_ERROR));
    TQLOG_INFO(mac, "filtered %d", Evaluate());
    TQLOG_WARN(mac, "filtered %d", Evaluate());
    CHILD_CHECK(g_evaluated == 1);
    const int errorLine = __LINE__; TQLOG_ERROR(mac, "error %d", Evaluate());
    CHILD_CHECK(g_evaluated == 2);

    test::WriteFile(args.at(1), "ready\n");
    for (int i = 0; i < 6000 && !test::FileExists(args.at(2)); ++i) test::SleepMs(5);
    CHILD_CHECK(test::FileExists(args.at(2)));
    // The reader of the test process has lowered the threshold to INFO: the
    // very next call passes.
    const int afterLine = __LINE__; TQLOG_INFO(mac, "after %d", Evaluate());
    CHILD_CHECK(g_evaluated == 3);
    const int fatalLine = __LINE__; TQLOG_FATAL(mac, "no arguments");
    test::WriteFile(args.at(3), std::to_string(errorLine) + " " + std::to_string(afterLine) + " " +
                                    std::to_string(fatalLine) + "\n");
    for (int i = 0; i < 6000 && !test::FileExists(args.at(4)); ++i) test::SleepMs(5);
    return 0;
}

TEST(LogMacros, FloorInlineLevelAndSourcePosition) {
    TempDir dir;
    test::WriteFile(dir.File("TQLogConf.ini"), kRingConfig);
    ChildProcess child;
    ASSERT_TRUE(child.StartRole("macro_host",
                                {dir.File("TQLogConf.ini"), dir.File("ready"), dir.File("go"),
                                 dir.File("done"), dir.File("finish")},
                                dir.File("child.log")));
    ASSERT_TRUE(test::WaitForFileContent(dir.File("ready"), "ready"))
        << test::ReadFile(dir.File("child.log"));

    ITQLOGReader* reader = getTQLOGReader();
    ASSERT_NE(reader, nullptr);
    ASSERT_TRUE(reader->Attach(static_cast<int>(child.Pid())));
    unsigned char mac = reader->GetModuleId("mac");
    ASSERT_EQ(mac, 1);
    ASSERT_TRUE(reader->SetModuleLevel(mac, TQLOG_LEVEL_INFO));
    test::WriteFile(dir.File("go"), "go\n");
    ASSERT_TRUE(test::WaitForFileContent(dir.File("done"), "\n"))
        << test::ReadFile(dir.File("child.log"));
    std::istringstream lines(test::ReadFile(dir.File("done")));
    std::string errorLine, afterLine, fatalLine;
    lines >> errorLine >> afterLine >> fatalLine;

    reader->Rewind();
    std::vector<std::string> texts;
    char buffer[1024];
    for (;;) {
        buffer[0] = '\0';
        ASSERT_TRUE(reader->ReadLine(buffer, sizeof(buffer)));
        if (buffer[0] == '\0') break;
        std::string text(buffer);
        texts.push_back(text.substr(text.find("] ") + 2));
    }
    test::WriteFile(dir.File("finish"), "finish\n");
    EXPECT_EQ(child.Wait(), 0) << test::ReadFile(dir.File("child.log"));

    // "Main" has no file-line flag; "mac" has, with the base name only.
    const std::string at = "(log_macros_test.cpp):";
    const std::vector<std::string> expected = {
        "first 1\n",
        "(direct.cpp):7 \r\ndirect\n",
        at + errorLine + " \r\nerror 2\n",
        at + afterLine + " \r\nafter 3\n",
        at + fatalLine + " \r\nno arguments\n",
    };
    EXPECT_EQ(texts, expected);
}

// args: ini. An inert manager: the macros log nothing and evaluate nothing.
TQLOG_CHILD_ROLE(macro_inert_host) {
    SetConfigPathForTesting(args.at(0));
    TQLOG_FATAL(0, "inert %d", Evaluate());
    CHILD_CHECK(g_evaluated == 0);
    CHILD_CHECK(getTQLogModuleTable() == nullptr);
    CHILD_CHECK(getTQLogInst() != nullptr);
    return 0;
}

TEST(LogMacros, InertManagerLogsNothing) {
    TempDir dir;
    test::WriteFile(dir.File("TQLogConf.ini"), "[global]\ndefault_appender=9\n");
    ChildProcess child;
    ASSERT_TRUE(child.StartRole("macro_inert_host", {dir.File("TQLogConf.ini")},
                                dir.File("child.log")));
    EXPECT_EQ(child.Wait(), 0) << test::ReadFile(dir.File("child.log"));
}

}  // namespace
}  // namespace tqlog

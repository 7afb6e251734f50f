// The console and debugger sinks, judged by what a host process prints: the
// test runs itself again as a host that logs through the manager, and reads
// the host's standard output or standard error from a file.
#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "core/manager.h"
#include "sinks/sink_fixtures.h"
#include "support/child_process.h"
#include "support/test_files.h"
#include "tqlog.h"

namespace tqlog {
namespace {

using test::ChildProcess;
using test::TempDir;

// On Windows the console sink opens a console window of its own and the
// debugger stream goes to a debugger, so only POSIX hosts print into files.
#ifdef _WIN32
constexpr bool kOutputCaptured = false;
#else
constexpr bool kOutputCaptured = true;
#endif

const std::int64_t kStart = test::LocalSeconds(2026, 3, 14, 15, 9, 26);

std::string Stamp(int millis) {
    std::time_t t = static_cast<std::time_t>(kStart);
    std::tm local = *std::localtime(&t);
    char text[32];
    std::snprintf(text, sizeof(text), "%02d-%02d %02d:%02d:%02d.%03d", local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, millis);
    return text;
}

// Host: args are the configuration, a file for the stream that is not under
// test, and "lines" or "threads".
TQLOG_CHILD_ROLE(text_sink_host) {
    if (args.size() != 3) return 2;
    // Only the stream under test reaches the captured output.
    bool console = args[1].find("stderr") != std::string::npos;
    if (std::freopen(args[1].c_str(), "w", console ? stderr : stdout) == nullptr) return 3;
    test::TestClock clock(kStart, 7000);
    SetConfigPathForTesting(args[0]);
    ITQLOGManager* manager = getTQLogInst();
    if (manager == nullptr) return 4;
    if (args[2] == "lines") {
        manager->Log(0, 2, "f", 1, "connected %d\r\n", 5);
        manager->Log(0, 3, "f", 1, "%s\n", "50% %s %d");
        manager->Log(0, 4, "f", 1, "run ");
        manager->Log(0, 5, "f", 1, "on\n");
        manager->Log(0, 300, "f", 1, "high\n");
        manager->Log(0, 1, "f", 1, "filtered\n");
        CLOG_FORMAT(0, 2, "via %s\n", "CLOG_FORMAT");
    } else {
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([manager, t] {
                for (int i = 0; i < 2000; ++i) manager->Log(0, 2, "f", 1, "t%d n%d\n", t, i);
            });
        }
        for (std::thread& thread : threads) thread.join();
    }
    manager->Shutdown();
    std::fflush(stdout);
    return 0;
}

struct Mode {
    int appender;
    bool async;
};

class TextSink : public ::testing::TestWithParam<Mode> {
protected:
    std::string RunHost(const std::string& what) {
        Mode mode = GetParam();
        std::string ini = test::WriteConfig(dir_.File("TQLogConf.ini"), mode.appender, mode.async);
        std::string other = dir_.File(mode.appender == 1 ? "stderr.txt" : "stdout.txt");
        std::string output = dir_.File("output.txt");
        ChildProcess host;
        EXPECT_TRUE(host.StartRole("text_sink_host", {ini, other, what}, output));
        EXPECT_EQ(host.Wait(), 0);
        return test::ReadFile(output);
    }
    TempDir dir_;
};

TEST_P(TextSink, LinesInCallOrder) {
    std::string output = RunHost("lines");
    if (!kOutputCaptured) GTEST_SKIP() << "output goes to a console or a debugger here";
    const std::string stamp = Stamp(7);
    EXPECT_EQ(output, "[INFO  Main] " + stamp + ": connected 5\r\n" +
                          "[WARN  Main] " + stamp + ": 50% %s %d\n" +
                          "[ERROR Main] " + stamp + ": run " +
                          "[FATAL Main] " + stamp + ": on\n" +
                          "[L044  Main] " + stamp + ": high\n" +
                          "[INFO  Main] " + stamp + ": via CLOG_FORMAT\n");
}

TEST_P(TextSink, ConcurrentCallersKeepLinesWhole) {
    std::string output = RunHost("threads");
    if (!kOutputCaptured) GTEST_SKIP() << "output goes to a console or a debugger here";
    std::vector<std::string> lines = test::SplitLines(output);
    ASSERT_EQ(lines.size(), 8000u);
    const std::string head = "[INFO  Main] " + Stamp(7) + ": t";
    std::vector<int> next(4, 0);
    for (const std::string& line : lines) {
        ASSERT_EQ(line.compare(0, head.size(), head), 0) << line;
        int t = -1;
        int n = -1;
        char end = 0;
        ASSERT_EQ(std::sscanf(line.c_str() + head.size(), "%d n%d%c", &t, &n, &end), 3) << line;
        ASSERT_TRUE(t >= 0 && t < 4 && end == '\n') << line;
        ASSERT_EQ(n, next[t]++) << line;
    }
}

INSTANTIATE_TEST_SUITE_P(SinksAndModes, TextSink,
                         ::testing::Values(Mode{1, false}, Mode{1, true}, Mode{2, false}, Mode{2, true}),
                         [](const ::testing::TestParamInfo<Mode>& p) {
                             return std::string(p.param.appender == 1 ? "Console" : "Debugger") +
                                    (p.param.async ? "Async" : "Sync");
                         });

}  // namespace
}  // namespace tqlog

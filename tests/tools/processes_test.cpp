// Processes named by executable name, following with -n 0, and -F across a
// host that ends and a new one of the same name.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/process.h"
#include "tools/tool_runner.h"

namespace tqlog {
namespace {

using namespace test;

// A name no other test's process has.
std::string UniqueName(const char* role) {
    static int count = 0;
    return std::string("tq") + role + std::to_string(platform::CurrentProcessId()) + "x" + std::to_string(count++);
}

TEST(TqlogctlProcesses, NamesAndPids) {
    TempDir dir;
    std::string name = UniqueName("named");
    std::string program = CopyOfTestBinary(dir, name);
    FixedHost first(dir, "first", false, program);
    ASSERT_TRUE(first.Started()) << first.Log();

    // One process of that name: the name stands for its pid everywhere.
    struct Case {
        std::vector<std::string> args;
        const char* text;
    };
    const Case cases[] = {
        {{"modules", name}, "Disk"},
        {{"tail", name, "-n", "1"}, "] first ready\r\n"},
        {{"level", name, "disk", "warn"}, "module Disk at WARN (was TRACE)"},
        {{"disable", name, "all"}, "every module disabled"},
        {{"enable", name, "all"}, "every module enabled"},
    };
    for (const Case& c : cases) {
        ToolRun run = RunTool(dir, c.args);
        EXPECT_EQ(run.code, kOk) << c.args[0] << "\n" << run.output;
        EXPECT_TRUE(Has(run.output, c.text)) << c.args[0] << "\n" << run.output;
    }
    ToolRun dump = RunTool(dir, {"dump", name, dir.File("named.log")});
    EXPECT_EQ(dump.code, kOk) << dump.output;
    EXPECT_TRUE(Has(ReadFile(dir.File("named.log")), "] first ready")) << dump.output;

    // Two of that name: which one is meant is not guessed.
    FixedHost second(dir, "second", false, program);
    ASSERT_TRUE(second.Started()) << second.Log();
    for (const char* command : {"modules", "tail", "dump"}) {
        ToolRun run = RunTool(dir, {command, name});
        EXPECT_EQ(run.code, kUsage) << command << "\n" << run.output;
        EXPECT_TRUE(Has(run.output, "2 processes are named \"" + name + "\"")) << run.output;
        EXPECT_TRUE(Has(run.output, " " + first.Pid()) && Has(run.output, " " + second.Pid())) << run.output;
    }
    // A pid still picks one.
    ToolRun byPid = RunTool(dir, {"tail", second.Pid(), "-n", "1"});
    EXPECT_TRUE(Has(byPid.output, "] second ready\r\n")) << byPid.output;
    EXPECT_EQ(first.Stop(), 0) << first.Log();
    EXPECT_EQ(second.Stop(), 0) << second.Log();
    ToolRun gone = RunTool(dir, {"tail", name});
    EXPECT_EQ(gone.code, kNoBlock) << gone.output;
}

TEST(TqlogctlProcesses, FollowWithNoPastRecords) {
    TempDir dir;
    FixedHost host(dir, "ticks", true);
    ASSERT_TRUE(host.Started()) << host.Log();
    ChildProcess tail;
    ASSERT_TRUE(tail.StartProgram(ToolPath(), {"tail", "-f", "-n", "0", host.Pid()}, dir.File("follow.out")));
    // Wait for a run of ticks the follower saw as they were logged.
    std::vector<int> ticks;
    for (int attempt = 0; attempt < 400 && ticks.size() < 20; ++attempt) {
        SleepMs(25);
        ticks.clear();
        for (const std::string& line : Lines(ReadFile(dir.File("follow.out")))) {
            std::size_t at = line.find("] ticks tick ");
            if (at != std::string::npos) ticks.push_back(std::stoi(line.substr(at + 13)));
        }
    }
    EXPECT_EQ(host.Stop(), 0);
    EXPECT_EQ(tail.Wait(), kOk);
    std::string output = ReadFile(dir.File("follow.out"));
    ASSERT_GE(ticks.size(), 20u) << output;
    for (std::size_t i = 1; i < ticks.size(); ++i) EXPECT_EQ(ticks[i], ticks[i - 1] + 1) << output;
    // None of what was kept before it started.
    for (const FixedRecord& record : FixedRecords()) {
        EXPECT_FALSE(Has(output, std::string(record.message).substr(0, 8))) << output;
    }
    EXPECT_FALSE(Has(output, "] ticks ready")) << output;
    EXPECT_TRUE(Has(output, "] ticks bye\r\n")) << output;
}

TEST(TqlogctlProcesses, FollowAcrossARestartOfTheSameExecutable) {
    TempDir dir;
    std::string name = UniqueName("restart");
    std::string program = CopyOfTestBinary(dir, name);
    ChildProcess tail;
    // Started before any host of that name: -F waits for one.
    ASSERT_TRUE(tail.StartProgram(ToolPath(), {"tail", "-F", name, "--module", "main"}, dir.File("follow.out")));
    ASSERT_TRUE(WaitForFileContent(dir.File("follow.out"), "waiting for a process named"));
    std::string firstPid;
    {
        FixedHost first(dir, "one", true, program);
        ASSERT_TRUE(first.Started()) << first.Log();
        firstPid = first.Pid();
        ASSERT_TRUE(WaitForFileContent(dir.File("follow.out"), "] one tick 20\r\n")) << ReadFile(dir.File("follow.out"));
        EXPECT_EQ(first.Stop(), 0);
    }
    ASSERT_TRUE(WaitForFileContent(dir.File("follow.out"), "waiting for the next process named \"" + name));
    FixedHost second(dir, "two", true, program);
    ASSERT_TRUE(second.Started()) << second.Log();
    ASSERT_TRUE(WaitForFileContent(dir.File("follow.out"), "] two tick 20\r\n"));
    EXPECT_EQ(second.Stop(), 0);
    ASSERT_TRUE(WaitForFileContent(dir.File("follow.out"), "] two bye\r\n"));
    tail.Kill();

    std::string output = ReadFile(dir.File("follow.out"));
    EXPECT_TRUE(Has(output, "process " + firstPid + " has ended")) << output;
    EXPECT_TRUE(Has(output, "following process " + second.Pid())) << output;
    // Each host's records once, in order, from its first: the second's
    // ready record comes before its ticks. The filter holds across hosts.
    std::size_t oneBye = output.find("] one bye\r\n");
    std::size_t twoReady = output.find("] two ready\r\n");
    ASSERT_NE(oneBye, std::string::npos) << output;
    ASSERT_NE(twoReady, std::string::npos) << output;
    EXPECT_LT(oneBye, twoReady);
    EXPECT_FALSE(Has(output, "retry 1 of 3")) << output;  // module Net
    int next = 0;
    for (const std::string& line : Lines(output.substr(twoReady))) {
        std::size_t at = line.find("] two tick ");
        if (at == std::string::npos) continue;
        ASSERT_EQ(std::stoi(line.substr(at + 11)), next) << line;
        ++next;
    }
    EXPECT_GT(next, 20);
}

}  // namespace
}  // namespace tqlog

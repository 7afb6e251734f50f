// tail and dump over several processes at once: named ones or --all, their
// records merged by time with the process on each line, and tail -f --all
// taking up a host that starts later from its first record.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tools/tool_runner.h"

namespace tqlog {
namespace {

using namespace test;

// A line of our hosts' records in iso form with the process shown:
// "TIME LEVEL MODULE exe[PID]: TAG tick N".
struct Seen {
    std::string time;
    std::string process;  // exe[PID]
    std::string text;
};

std::vector<Seen> OurLines(const std::string& output, const std::vector<std::string>& tags) {
    std::vector<Seen> seen;
    for (const std::string& line : Lines(output)) {
        std::size_t open = line.find("[");
        std::size_t close = line.find("]: ");
        if (open == std::string::npos || close == std::string::npos || close < open) continue;
        std::string text = line.substr(close + 3);
        // A text file on Windows ends its lines in CR CR LF (the record's CR LF in text mode).
        while (!text.empty() && text.back() == '\r') text.pop_back();
        for (const std::string& tag : tags) {
            std::size_t start = line.rfind(' ', open) + 1;
            if (text.rfind(tag + " ", 0) == 0) seen.push_back({line.substr(0, 23), line.substr(start, close + 1 - start), text});
        }
    }
    return seen;
}

// A check of one merged output: every record of the three hosts, each
// host's in its own order, the hosts interleaved and the times never going
// back; every line names its process.
void ExpectMerged(const std::string& output, const std::vector<std::string>& tags,
                  const std::map<std::string, std::string>& pidOf) {
    std::vector<Seen> seen = OurLines(output, tags);
    std::map<std::string, int> nextTick;
    std::map<std::string, bool> ready;
    int switches = 0;
    for (std::size_t i = 0; i < seen.size(); ++i) {
        const Seen& line = seen[i];
        std::string tag = line.text.substr(0, line.text.find(' '));
        EXPECT_TRUE(line.process == "tqlog_tools_tests[" + pidOf.at(tag) + "]" ||
                    line.process == "tqlog_tools_tests.exe[" + pidOf.at(tag) + "]")
            << line.process << " " << line.text;
        if (i > 0) {
            EXPECT_LE(seen[i - 1].time, line.time) << seen[i - 1].text << " before " << line.text;
            if (seen[i - 1].process != line.process) ++switches;
        }
        if (line.text == tag + " ready") ready[tag] = true;
        std::size_t at = line.text.find(" tick ");
        if (at != std::string::npos) {
            EXPECT_TRUE(ready[tag]) << line.text;
            EXPECT_EQ(std::stoi(line.text.substr(at + 6)), nextTick[tag]) << line.text;
            ++nextTick[tag];
        }
    }
    for (const std::string& tag : tags) EXPECT_GT(nextTick[tag], 5) << tag << "\n" << output;
    EXPECT_GE(switches, 6) << output;  // merged, not one host after the other
}

TEST(TqlogctlManyProcesses, TailAllAndDumpOfNamedProcessesMergeByTime) {
    TempDir dir;
    const std::vector<std::string> tags = {"mergeone", "mergetwo", "mergethree"};
    std::vector<std::unique_ptr<FixedHost>> hosts;
    std::map<std::string, std::string> pidOf;
    for (const std::string& tag : tags) {
        hosts.push_back(std::make_unique<FixedHost>(dir, tag, true));
        ASSERT_TRUE(hosts.back()->Started()) << hosts.back()->Log();
        pidOf[tag] = hosts.back()->Pid();
    }
    SleepMs(150);  // all three tick at once for a while, and go on while read

    ToolRun all = RunTool(dir, {"tail", "--all", "-n", "all", "-o", "iso"});
    ASSERT_EQ(all.code, kOk) << all.output;
    ExpectMerged(all.output, tags, pidOf);

    // Named by pid, the last argument the file; short lines name the process too.
    ToolRun dump = RunTool(dir, {"dump", pidOf["mergeone"], pidOf["mergetwo"], pidOf["mergethree"], "-o", "iso",
                                 dir.File("merged.log")});
    ASSERT_EQ(dump.code, kOk) << dump.output;
    ExpectMerged(ReadFile(dir.File("merged.log")), tags, pidOf);
    ToolRun two = RunTool(dir, {"tail", pidOf["mergeone"], pidOf["mergetwo"], "-n", "1"});
    ASSERT_EQ(two.code, kOk) << two.output;
    ASSERT_EQ(Lines(two.output).size(), 1u) << two.output;
    EXPECT_TRUE(Has(two.output, "] tqlog_tools_tests")) << two.output;
    for (auto& host : hosts) EXPECT_EQ(host->Stop(), 0) << host->Log();
}

TEST(TqlogctlManyProcesses, FollowAllTakesUpALaterHostFromItsFirstRecord) {
    TempDir dir;
    ChildProcess tail;
    ASSERT_TRUE(tail.StartProgram(ToolPath(), {"tail", "-f", "--all", "-n", "0", "--module", "main"},
                                  dir.File("follow.out")));
    SleepMs(300);  // the follower is past its first look at the processes
    FixedHost late(dir, "latecomer", true);
    ASSERT_TRUE(late.Started()) << late.Log();
    ASSERT_TRUE(WaitForFileContent(dir.File("follow.out"), "]: latecomer tick 20\r\n"))
        << ReadFile(dir.File("follow.out"));
    EXPECT_EQ(late.Stop(), 0);
    ASSERT_TRUE(WaitForFileContent(dir.File("follow.out"), "]: latecomer bye\r\n"));
    tail.Kill();
    std::string output = ReadFile(dir.File("follow.out"));
    // From its first record: the fixed ones of module Main come first.
    std::size_t first = output.find("[" + late.Pid() + "]: service up\r\n");
    std::size_t ready = output.find("[" + late.Pid() + "]: latecomer ready\r\n");
    ASSERT_NE(first, std::string::npos) << output;
    ASSERT_NE(ready, std::string::npos) << output;
    EXPECT_LT(first, ready);
    EXPECT_FALSE(Has(output, "retry 1 of 3")) << output;  // the filter holds for it
}

}  // namespace
}  // namespace tqlog

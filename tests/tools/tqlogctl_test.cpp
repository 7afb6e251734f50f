// The built tqlogctl run against real hosts and against regions laid out by
// the test. The tool lies beside the test binary in the build's bin folder.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <iomanip>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/manager.h"
#include "reader/dump_text.h"
#include "reader/fake_region.h"
#include "reader/reader.h"
#include "support/child_process.h"
#include "support/test_files.h"
#include "tools/tool_runner.h"

#ifndef _WIN32
#include <pwd.h>
#include <unistd.h>
#endif

namespace tqlog {
namespace {

using test::ChildProcess;
using test::FakePid;
using test::FakeRegion;
using test::Has;
using test::Lines;
using test::RunTool;
using test::TempDir;
using test::ToolPath;
using test::ToolRun;
using namespace test;  // the exit codes

std::string Pid(const ChildProcess& child) {
    return test::PidText(child);
}

// args: ini, ready file, stop file. "counter" logs at INFO and DEBUG, "Main"
// a WARN tick, until the stop file appears; "bye" is the last record.
TQLOG_CHILD_ROLE(ctl_host) {
    SetConfigPathForTesting(args.at(0));
    ITQLOGManager* log = getTQLogInst();
    CHILD_CHECK(log != nullptr);
    unsigned char counter = log->RegisterModule("counter", 0, TQLOG_FLAG_THREADID);
    // The tests address this module by the number 1 as well as by name.
    CHILD_CHECK(counter == 1);
    // Ready is told before the first record, and the numbering starts at 0, so a follower can
    // check for gaps from the start.
    test::WriteFile(args.at(1), "ready\n");
    for (int i = 0;; ++i) {
        // The order within a turn matters: the tick comes last, so the line before a tick shows
        // which counter records get through. With DEBUG allowed it is "debug 7" before "tick 7",
        // at INFO it is "info 7", and with the counter silent it is "tick 6".
        log->Log(counter, TQLOG_LEVEL_INFO, "", 0, "info %d\r\n", i);
        log->Log(counter, TQLOG_LEVEL_DEBUG, "", 0, "debug %d\r\n", i);
        log->Log(0, TQLOG_LEVEL_WARN, "", 0, "tick %d\r\n", i);
        // The stop file is looked for on every tenth turn only, and after the turn's records, so
        // "bye" always follows a complete turn.
        if (i % 10 == 0 && test::FileExists(args.at(2))) break;
        test::SleepMs(5);
    }
    log->Log(0, TQLOG_LEVEL_WARN, "", 0, "bye\r\n");
    log->Shutdown();
    return 0;
}

// args: ini, done file, release file. Several laps of records, all written,
// then it waits to be released.
TQLOG_CHILD_ROLE(ctl_burst_host) {
    SetConfigPathForTesting(args.at(0));
    ITQLOGManager* log = getTQLogInst();
    CHILD_CHECK(log != nullptr);
    // The message texts alone come to about 1.25 million bytes (21 for "burst 10000 of many" with
    // its line break), more than the 1044968 bytes of the ring, so the oldest records are
    // overwritten.
    for (int i = 0; i < 60000; ++i) log->Log(0, TQLOG_LEVEL_ERROR, "", 0, "burst %d of many\r\n", i);
    // Logging ends before the done file appears. From then on the ring stays as it is, and the
    // test can compare two readings of it byte for byte.
    log->Shutdown();
    test::WriteFile(args.at(1), "done\n");
    // The process must stay alive while the test reads its ring. The limit of 6000 waits of 10 ms,
    // about a minute, lets it end by itself when a failed test never releases it.
    for (int i = 0; i < 6000 && !test::FileExists(args.at(2)); ++i) test::SleepMs(10);
    return 0;
}

// A ctl_host child that logs without pause until stopped. It keeps a reference to the directory,
// so declare the TempDir before it; the destructor still writes the stop file there when a test
// leaves early.
class RunningHost {
public:
    explicit RunningHost(const TempDir& dir) : dir_(dir) {
        // The configuration must be on disk before the child starts, since the role reads its path
        // first of all.
        test::WriteFile(dir.File("TQLogConf.ini"), kRingConfig);
        started_ = child_.StartRole("ctl_host", {dir.File("TQLogConf.ini"), dir.File("ready"), dir.File("stop")},
                                    dir.File("host.log")) &&
                   test::WaitForFileContent(dir.File("ready"), "ready");
    }
    ~RunningHost() {
        if (started_) Stop();
    }
    bool Started() const { return started_; }
    ChildProcess& Child() { return child_; }
    int Stop() {
        test::WriteFile(dir_.File("stop"), "stop\n");
        // Cleared before the wait, so the destructor does not stop the host again.
        started_ = false;
        return child_.Wait();
    }
    std::string Log() const { return test::ReadFile(dir_.File("host.log")); }

private:
    const TempDir& dir_;
    ChildProcess child_;
    bool started_ = false;
};

// Runs `tail PID` until its output satisfies accept; false when that never
// happens within many tries.
template <class Accept>
bool TailUntil(const TempDir& dir, const std::string& pid, Accept accept) {
    // A level change shows only in records logged after it, and the last 100 lines may still hold
    // older ones, so the tail is repeated. With 50 ms between tries this gives the host at least
    // 10 seconds. A run that fails counts as one more try, not as an error.
    for (int attempt = 0; attempt < 200; ++attempt) {
        ToolRun run = RunTool(dir, {"tail", pid, "-n", "100"});
        if (run.code == kOk && accept(Lines(run.output))) return true;
        test::SleepMs(50);
    }
    return false;
}

// The last n lines of the ring are Main's ticks only.
bool EndsWithTicksOnly(const std::vector<std::string>& lines, std::size_t n) {
    // Too few lines are a no, so a nearly empty ring cannot pass for a silent counter.
    if (lines.size() < n) return false;
    for (std::size_t i = lines.size() - n; i < lines.size(); ++i) {
        if (!Has(lines[i], "] tick ")) return false;
    }
    return true;
}

TEST(Tqlogctl, HelpAndUsageErrors) {
    TempDir dir;
    struct Case {
        std::vector<std::string> args;
        int code;
        const char* text;
    };
    // Each case checks the exit code and one piece of the output, so a command appears several
    // times when several pieces matter. The cases with process 1 expect kUsage and not kNoBlock:
    // bad arguments are reported whether or not the process has a control block. A word that is no
    // number is taken as an executable name, hence kNoBlock for no-such-program, while 0, -5 and a
    // number too large for a process id are usage errors.
    const Case cases[] = {
        {{"--help"}, kOk, "Usage: tqlogctl [OPTIONS] SUBCOMMAND"},
        {{"--help"}, kOk, "Usage: tqlogctl tail [OPTIONS] [PROCESS...]"},  // every command in detail
        {{"--help"}, kOk, "Exit codes"},
        {{"--version"}, kOk, "tqlogctl 1.0.0"},
        {{"help"}, kOk, "Usage: tqlogctl dump [OPTIONS] [PROCESS...]"},
        {{"help", "level"}, kOk, "Usage: tqlogctl level [OPTIONS] PROCESS MODULE LEVEL"},
        {{}, kUsage, "Usage: tqlogctl [OPTIONS] SUBCOMMAND"},
        {{"frobnicate"}, kUsage, "unknown command frobnicate"},
        {{"--frobnicate"}, kUsage, "unknown option --frobnicate"},
        {{"tail", "1", "--lines=3", "--bogus"}, kUsage, "tqlogctl tail: unknown option --bogus"},
        {{"help", "frobnicate"}, kUsage, "no command"},
        {{"list", "extra"}, kUsage, "unexpected argument extra"},
        {{"list", "-o", "iso"}, kUsage, "not an output format"},
        {{"modules"}, kUsage, "Usage: tqlogctl modules [OPTIONS] PROCESS"},
        {{"modules", "0"}, kUsage, "not a process id"},
        {{"modules", "-5"}, kUsage, "not a process id"},
        {{"modules", "99999999999"}, kUsage, "not a process id"},
        {{"modules", "no-such-program"}, kNoBlock, "no running process named \"no-such-program\""},
        {{"level", "1", "Main"}, kUsage, "Usage: tqlogctl level"},
        {{"enable", "1"}, kUsage, "Usage: tqlogctl enable"},
        {{"tail"}, kUsage, "needs one or more processes, or --all"},
        {{"tail", "--all", "7"}, kUsage, "--all takes executable names, not process ids"},
        {{"tail", "1", "-n", "x"}, kUsage, "-n takes a number or \"all\""},
        {{"tail", "1", "-o", "xml"}, kUsage, "not an output format"},
        {{"tail", "1", "--color=sometimes"}, kUsage, "--color takes auto, always or never"},
        {{"dump"}, kUsage, "needs one or more processes, or --all"},
    };
    for (const Case& c : cases) {
        ToolRun run = RunTool(dir, c.args);
        // Only the first two arguments are shown, enough to find the case in the table.
        std::string shown = c.args.empty() ? "(none)" : c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : "");
        EXPECT_EQ(run.code, c.code) << shown << "\n" << run.output;
        EXPECT_TRUE(Has(run.output, c.text)) << shown << "\n" << run.output;
    }
    for (const char* command : {"list", "modules", "level", "enable", "disable", "tail", "dump", "config"}) {
        ToolRun run = RunTool(dir, {command, "--help"});
        EXPECT_EQ(run.code, kOk) << command;
        EXPECT_TRUE(Has(run.output, std::string("Usage: tqlogctl ") + command + " [OPTIONS]")) << run.output;
    }
}

TEST(Tqlogctl, ProcessesWithoutAValidControlBlock) {
    TempDir dir;
    std::string none = std::to_string(FakePid(1));
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"modules", none}, {"level", none, "Main", "warn"}, {"enable", none, "Main"},
          {"disable", none, "Main"}, {"tail", none}, {"tail", none, "-f"}, {"dump", none, dir.File("x.log")}}) {
        ToolRun run = RunTool(dir, args);
        EXPECT_EQ(run.code, kNoBlock) << args[0] << "\n" << run.output;
        EXPECT_TRUE(Has(run.output, "process " + none + " has no control block")) << run.output;
    }
    // The failed dump above must not leave an empty file behind.
    EXPECT_FALSE(test::FileExists(dir.File("x.log")));
    // The level is judged before the process is looked for.
    EXPECT_EQ(RunTool(dir, {"level", none, "Main", "loud"}).code, kNotALevel);

    // A region whose block is damaged is no control block either.
    FakeRegion region(4096, 2);
    ASSERT_TRUE(region.Ok());
    region.AddModule("Main");
    // The region is otherwise laid out as usual, so the refusal comes from this one field.
    region.Block()->headerSize = 17;
    ToolRun run = RunTool(dir, {"modules", std::to_string(region.Pid())});
    EXPECT_EQ(run.code, kNoBlock) << run.output;
}

TEST(Tqlogctl, ListModulesAndLevelChangesAgainstARunningHost) {
    TempDir dir;
    RunningHost host(dir);
    ASSERT_TRUE(host.Started()) << host.Log();
    std::string pid = Pid(host.Child());

    ToolRun list = RunTool(dir, {"list"});
    ASSERT_EQ(list.code, kOk) << list.output;
    bool listed = false;
    for (const std::string& line : Lines(list.output)) {
        // Other hosts may be running and listed too, so the row is found by its process id. The
        // space after the id is compared as well; without it 123 would also match the row of 1234.
        if (line.compare(0, pid.size() + 1, pid + " ") != 0) continue;
        listed = true;
        // The ring has 1044968 bytes, which is 1020.5 when divided by 1024 and is shown without
        // the fraction.
        EXPECT_TRUE(Has(line, "ring 1020 KiB")) << line;
        std::istringstream fields(line);
        std::string field;
        // The module count is the last column, so the last field read is kept whatever the number
        // of words before it.
        std::string last;
        while (fields >> field) last = field;
        EXPECT_EQ(last, "2") << line;  // Main and counter
    }
    EXPECT_TRUE(listed) << list.output;
    EXPECT_TRUE(Has(Lines(list.output).at(0), "PID      NAME                 USER       STARTED")) << list.output;

    // The table as JSON, one object a process.
    ToolRun json = RunTool(dir, {"list", "-o", "json"});
    ASSERT_EQ(json.code, kOk) << json.output;
    bool found = false;
    for (const std::string& line : Lines(json.output)) {
        nlohmann::json object = nlohmann::json::parse(line);
        if (object.at("pid") != host.Child().Pid()) continue;
        found = true;
        // Only a part of the name is compared, which leaves room for a suffix such as .exe.
        EXPECT_TRUE(Has(object.at("name").get<std::string>(), "tqlog_tools_tests")) << line;
        EXPECT_EQ(object.at("sink"), "ring") << line;
        EXPECT_EQ(object.at("ring_size"), 1044968) << line;
        EXPECT_EQ(object.at("modules"), 2) << line;
        EXPECT_FALSE(object.at("user").get<std::string>().empty()) << line;
#ifndef _WIN32
        // The host is a child of this test and runs as the same user, so the tool must name the
        // user of this process.
        passwd* me = getpwuid(geteuid());
        ASSERT_NE(me, nullptr);
        EXPECT_EQ(object.at("user"), me->pw_name) << line;
#endif
        // The control block was written when the host started, moments ago.
        std::tm started{};
        std::istringstream in(object.at("started").get<std::string>());
        in >> std::get_time(&started, "%Y-%m-%dT%H:%M:%S");
        ASSERT_FALSE(in.fail()) << line;
        // -1 has mktime find out by itself whether summer time applies. The zero from the
        // initialization would mean winter time and put the age an hour off in summer, far outside
        // the 300 seconds allowed.
        started.tm_isdst = -1;
        double age = std::difftime(std::time(nullptr), std::mktime(&started));
        // Whole seconds are compared, so an age slightly below zero is let through.
        EXPECT_TRUE(age >= -2 && age < 300) << line << " is " << age << " s old";
    }
    EXPECT_TRUE(found) << json.output;

    ToolRun modules = RunTool(dir, {"modules", pid});
    ASSERT_EQ(modules.code, kOk) << modules.output;
    std::vector<std::string> rows = Lines(modules.output);
    // The heading and one row each for Main and counter.
    ASSERT_EQ(rows.size(), 3u) << modules.output;
    EXPECT_TRUE(Has(rows[0], "NAME") && Has(rows[0], "THREADID")) << rows[0];
    EXPECT_EQ(rows[1].substr(0, 5), "0    ");
    EXPECT_TRUE(Has(rows[1], "Main") && Has(rows[1], "INFO")) << rows[1];
    // The last yes is the thread id flag given at registration; the first one says that the module
    // is enabled.
    EXPECT_TRUE(Has(rows[2], "counter") && Has(rows[2], "INFO   yes      no        yes")) << rows[2];

    struct Refusal {
        std::vector<std::string> args;
        int code;
    };
    // A bad level and an unknown module have exit codes of their own. Modules can be given by
    // number too: the host has 0 and 1, so 2 is the first number refused.
    const Refusal refusals[] = {
        {{"level", pid, "counter", "loud"}, kNotALevel}, {{"level", pid, "counter", "7"}, kNotALevel},
        {{"level", pid, "counter", "-1"}, kNotALevel},   {{"level", pid, "nosuch", "warn"}, kNoModule},
        {{"enable", pid, "nosuch"}, kNoModule},
        {{"disable", pid, "2"}, kNoModule},              {{"disable", pid, "255"}, kNoModule},
    };
    for (const Refusal& r : refusals) {
        ToolRun run = RunTool(dir, r.args);
        EXPECT_EQ(run.code, r.code) << r.args[0] << " " << r.args[2] << "\n" << run.output;
    }

    // Names are matched without regard to case; an unknown one lists the
    // modules and the nearest name.
    ToolRun typo = RunTool(dir, {"level", pid, "countr", "warn"});
    EXPECT_EQ(typo.code, kNoModule);
    EXPECT_TRUE(Has(typo.output, "no module \"countr\"; did you mean \"counter\"?")) << typo.output;
    EXPECT_TRUE(Has(typo.output, "its modules: Main, counter")) << typo.output;

    // Lowering the threshold lets DEBUG records through...
    ToolRun level = RunTool(dir, {"level", pid, "COUNTER", "DEBUG"});
    ASSERT_EQ(level.code, kOk) << level.output;
    // "was INFO" also shows that none of the refused level commands above changed the threshold.
    EXPECT_TRUE(Has(level.output, "module counter at DEBUG (was INFO)")) << level.output;
    // A tail may catch the host in the middle of a turn, with "info" or "debug" as its last line.
    // Such a try is not accepted, and the next one decides.
    EXPECT_TRUE(TailUntil(dir, pid, [](const std::vector<std::string>& lines) {
        return !lines.empty() && Has(lines.back(), "] tick ") && lines.size() >= 2 &&
               Has(lines[lines.size() - 2], "[DEBUG counter ");
    }));
    // ... raising it (by number) keeps the counter out...
    ASSERT_EQ(RunTool(dir, {"level", pid, "1", "3"}).code, kOk);
    // Thirty ticks in a row are thirty turns without a counter record; were INFO or DEBUG still
    // let through, a counter line would stand between two ticks.
    EXPECT_TRUE(TailUntil(dir, pid, [](const std::vector<std::string>& lines) { return EndsWithTicksOnly(lines, 30); }));
    // ... and so does disabling it at INFO, until it is enabled again.
    ASSERT_EQ(RunTool(dir, {"level", pid, "counter", "info"}).code, kOk);
    // The level was put back to INFO first, so it is the disabling alone that silences the counter
    // here.
    ASSERT_EQ(RunTool(dir, {"disable", pid, "counter"}).code, kOk);
    EXPECT_TRUE(TailUntil(dir, pid, [](const std::vector<std::string>& lines) { return EndsWithTicksOnly(lines, 30); }));
    ToolRun disabled = RunTool(dir, {"modules", pid});
    EXPECT_TRUE(Has(disabled.output, "counter    INFO   no")) << disabled.output;
    ASSERT_EQ(RunTool(dir, {"enable", pid, "counter"}).code, kOk);
    // With DEBUG still filtered out, the counter's INFO record is now the one right before the
    // tick.
    EXPECT_TRUE(TailUntil(dir, pid, [](const std::vector<std::string>& lines) {
        return !lines.empty() && Has(lines.back(), "] tick ") && lines.size() >= 2 &&
               Has(lines[lines.size() - 2], "[INFO  counter ");
    }));

    // enable and disable take "all" too.
    ASSERT_EQ(RunTool(dir, {"disable", pid, "all"}).code, kOk);
    // The level stays at INFO while enabled turns false: the two settings are kept apart, and
    // enabling needs no new level.
    ToolRun none = RunTool(dir, {"modules", pid, "-o", "json"});
    EXPECT_TRUE(Has(none.output, "{\"id\":0,\"name\":\"Main\",\"level\":\"INFO\",\"enabled\":false,")) << none.output;
    EXPECT_TRUE(Has(none.output, "{\"id\":1,\"name\":\"counter\",\"level\":\"INFO\",\"enabled\":false,")) << none.output;
    ASSERT_EQ(RunTool(dir, {"enable", pid, "ALL"}).code, kOk);
    ToolRun both = RunTool(dir, {"modules", pid});
    EXPECT_TRUE(Has(both.output, "Main       INFO   yes")) << both.output;
    EXPECT_TRUE(Has(both.output, "counter    INFO   yes")) << both.output;

    // Every module at once, "off" included.
    ToolRun all = RunTool(dir, {"level", pid, "all", "off"});
    ASSERT_EQ(all.code, kOk) << all.output;
    ToolRun silenced = RunTool(dir, {"modules", pid});
    EXPECT_TRUE(Has(silenced.output, "Main       OFF")) << silenced.output;
    EXPECT_TRUE(Has(silenced.output, "counter    OFF")) << silenced.output;

    // With both modules off the host logs nothing, but its loop goes on and still finds the stop
    // file.
    EXPECT_EQ(host.Stop(), 0) << host.Log();
}

TEST(Tqlogctl, TailAndDumpGiveTheReadersLines) {
    TempDir dir;
    test::WriteFile(dir.File("TQLogConf.ini"), kRingConfig);
    ChildProcess host;
    ASSERT_TRUE(host.StartRole("ctl_burst_host", {dir.File("TQLogConf.ini"), dir.File("done"), dir.File("release")},
                               dir.File("host.log")));
    ASSERT_TRUE(test::WaitForFileContent(dir.File("done"), "done", 120000)) << test::ReadFile(dir.File("host.log"));
    std::string pid = Pid(host);

    CTQLOGReaderImp reader;
    ASSERT_TRUE(reader.Attach(static_cast<int>(host.Pid())));
    // Reading starts at the oldest record left in the ring, as "tail -n all" does.
    reader.Rewind();
    std::string expected;
    for (;;) {
        // The buffer is cleared for each line, and the limit of 1023 leaves its last byte zero. A
        // successful read that leaves the text empty means that no record is left.
        char line[1024] = {};
        ASSERT_TRUE(reader.ReadLine(line, 1023));
        if (line[0] == 0) break;
        expected += line;
    }
    // These two checks make sure the comparison below covers a ring that has wrapped: the newest
    // record is there and the oldest is gone.
    ASSERT_TRUE(Has(expected, "] burst 59999 of many\r\n"));
    ASSERT_FALSE(Has(expected, "] burst 0 of many\r\n"));  // wrapped

    ToolRun tail = RunTool(dir, {"tail", pid, "-n", "all"});
    EXPECT_EQ(tail.code, kOk);
    // Compared inside EXPECT_TRUE, so that a failure does not print two texts of up to a megabyte
    // each.
    EXPECT_TRUE(tail.output == expected) << "tail differs from the reader's lines";

    // The test does not create the folder "dumps": one missing folder is made by the dump. Two
    // missing levels, as in a/b below, are refused.
    std::string path = (std::filesystem::path(dir.Path()) / "dumps" / "ring.log").string();
    ToolRun dump = RunTool(dir, {"dump", pid, path});
    EXPECT_EQ(dump.code, kOk) << dump.output;
    EXPECT_TRUE(test::ReadFile(path) == test::AsDumped(expected)) << "the dump differs from the reader's lines";

    std::string unreachable = (std::filesystem::path(dir.Path()) / "a" / "b" / "ring.log").string();
    ToolRun refused = RunTool(dir, {"dump", pid, unreachable});
    EXPECT_EQ(refused.code, kFailed) << refused.output;
    EXPECT_TRUE(Has(refused.output, "cannot open " + unreachable + ": ")) << refused.output;
    EXPECT_FALSE(std::filesystem::exists(unreachable));

    // An empty name is no file, as for cp or a shell redirection; "-" is
    // standard output.
    ToolRun empty = RunTool(dir, {"dump", pid, ""});
    EXPECT_EQ(empty.code, kFailed);
    EXPECT_TRUE(Has(empty.output, "tqlogctl dump: an empty name is no file")) << empty.output;
    // One line only: the error is not followed by the usage text.
    EXPECT_EQ(Lines(empty.output).size(), 1u) << empty.output;
    ToolRun dash = RunTool(dir, {"dump", pid, "-"});
    EXPECT_EQ(dash.code, kOk);
    // Standard output gets the lines just as the reader gives them, without the AsDumped step that
    // the file comparison needs.
    EXPECT_TRUE(dash.output == expected) << "dump - differs from the reader's lines";

    // Released only now, since each tool run above needs the host alive.
    test::WriteFile(dir.File("release"), "go\n");
    EXPECT_EQ(host.Wait(), 0);
}

TEST(Tqlogctl, TailFollowPrintsNewRecordsAndStopsWhenTheHostEnds) {
    TempDir dir;
    RunningHost host(dir);
    ASSERT_TRUE(host.Started()) << host.Log();
    std::string pid = Pid(host.Child());
    ChildProcess tail;
    // Started as a child and not with RunTool, which would wait for an end that comes only after
    // the host has stopped.
    ASSERT_TRUE(tail.StartProgram(ToolPath(), {"tail", pid, "-f", "-n", "all"}, dir.File("follow.out")));
    // Once tick 50 is in the output, the follower is known to keep up with a host that is still
    // writing.
    ASSERT_TRUE(test::WaitForFileContent(dir.File("follow.out"), "] tick 50\r\n"));
    EXPECT_EQ(host.Stop(), 0) << host.Log();
    // Nothing stops the follower; it must notice the end of the host by itself and count that as
    // success.
    EXPECT_EQ(tail.Wait(), kOk);
    std::string output = test::ReadFile(dir.File("follow.out"));
    EXPECT_TRUE(Has(output, "] bye\r\n"));
    EXPECT_TRUE(Has(output, "process " + pid + " has ended")) << output.substr(output.size() > 400 ? output.size() - 400 : 0);
    // Each tick once, in order, although the tool read while they were written.
    int next = 0;
    for (const std::string& line : Lines(output)) {
        std::size_t at = line.find("] tick ");
        if (at == std::string::npos) continue;
        // 7 is the length of "] tick ", so the number starts there, and atoi stops at the CR after
        // it: "] tick 12" gives 12. A lost record or one printed twice breaks the sequence at
        // once.
        ASSERT_EQ(std::atoi(line.c_str() + at + 7), next) << line;
        ++next;
    }
    // Guards against a loop that found no ticks: tick 50 was seen, so next is at least 51.
    EXPECT_GT(next, 50);
}

TEST(Tqlogctl, TailOfARingThatLoopsEnds) {
    TempDir dir;
    FakeRegion region(4096, 3);
    ASSERT_TRUE(region.Ok());
    region.AddModule("Main");
    int records = 0;
    // Lays records one after another until the next position is 0 again, so each record leads to
    // another and the ring has no end. The test on records lets the first turn through, where p is
    // 0 as well.
    for (std::int32_t p = 0; p != 0 || records == 0; p = NextRingPosition(p, 3, 4096), ++records) {
        unsigned char* r = region.Ring() + p;
        const unsigned char record[] = {3, 0, 2, 0, 0, 0, 0, 'a', 'b', '\n', 0};
        std::memcpy(r, record, sizeof(record));
    }
    ToolRun run = RunTool(dir, {"tail", std::to_string(region.Pid()), "-n", "all"});
    EXPECT_EQ(run.code, kOk);
    EXPECT_TRUE(Has(run.output, "stopped at a damaged record")) << run.output;
    // Each record may be printed once at most, plus the line about the damage. A tool that went
    // round again would exceed this.
    EXPECT_LE(static_cast<int>(Lines(run.output).size()), records + 1);
}

#ifndef _WIN32

// args: the tool and its arguments. Runs the tool as the user nobody.
TQLOG_CHILD_ROLE(as_nobody) {
    // The group goes first: once the user id is given up, the process may no longer change its
    // group. 77 is none of the tool's exit codes and tells the test to skip.
    if (setgid(65534) != 0 || setuid(65534) != 0) return 77;
    // The build folder may be closed to this user, which says nothing about the tool, so that is a
    // skip too.
    if (access(args.at(0).c_str(), X_OK) != 0) return 77;
    std::vector<char*> argv;
    // execv wants pointers to char that are not const but does not write through them. They point
    // into args, which lives until the program is replaced.
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    // Returns only when it fails; otherwise the exit code the test sees is the tool's own.
    execv(argv[0], argv.data());
    return 77;
}

TEST(Tqlogctl, AControlBlockOfAnotherUserIsRefused) {
    TempDir dir;
    FakeRegion region(4096, 4);
    ASSERT_TRUE(region.Ok());
    region.AddModule("Main");
    std::string pid = std::to_string(region.Pid());
    ToolRun run;
    // Root may open a region whatever its permissions are, so as root the tool must run as
    // somebody else. For an ordinary user it is enough to take all permissions away, since that
    // shuts out the owner too.
    if (geteuid() == 0) {
        // Regions are open to their owner only: another user is refused.
        std::string output = dir.File("nobody.out");
        ChildProcess child;
        ASSERT_TRUE(child.StartRole("as_nobody", {ToolPath(), "modules", pid}, output));
        run = {child.Wait(), test::ReadFile(output)};
        if (run.code == 77) GTEST_SKIP() << "the tool cannot be run as nobody here";
    } else {
        // On Linux a shared memory object shows up as a file under /dev/shm, so its permissions
        // can be changed by path.
        std::filesystem::path object = "/dev/shm/Global.tqlogbuffer" + FormatProcessId(region.Pid());
        std::filesystem::permissions(object, std::filesystem::perms::none);
        run = RunTool(dir, {"modules", pid});
        // Given back before the checks, so a failing one does not leave the object closed.
        std::filesystem::permissions(object, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    }
    EXPECT_EQ(run.code, kRefused) << run.output;
    EXPECT_TRUE(Has(run.output, "access to the control block of process " + pid + " refused")) << run.output;
}

#endif

}  // namespace
}  // namespace tqlog

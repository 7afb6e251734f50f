// Module levels from outside the host: TQLOG_LEVEL and named levels in the
// file as a host's modules take them, seen through tqlogctl; config check on
// the variable; and level --all-instances over two hosts of one name.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/manager.h"
#include "platform/process.h"
#include "support/child_process.h"
#include "tools/tool_runner.h"
#include "tqlog.h"

namespace tqlog {
namespace {

using namespace test;
using Json = nlohmann::json;

// args: ini, ready file, stop file. Registers Net, Disk, Db and Networking1
// and waits until stopped.
TQLOG_CHILD_ROLE(ctl_level_host) {
    // The path is set before getTQLogInst so that the manager starts from the test's own ini.
    SetConfigPathForTesting(args.at(0));
    ITQLOGManager* log = getTQLogInst();
    CHILD_CHECK(log != nullptr);
    // A return of 0 means the module was not registered. Networking1 has eleven characters, and
    // the tests below see it as the nine of "Networkin".
    for (const char* name : {"Net", "Disk", "Db", "Networking1"}) CHILD_CHECK(log->RegisterModule(name, 0, 0) != 0);
    // Written only after the last registration, so a parent that has seen "ready" can count on all
    // four modules being listed.
    WriteFile(args.at(1), "ready\n");
    while (!FileExists(args.at(2))) SleepMs(20);
    log->Shutdown();
    return 0;
}

// The levels of a process's modules by name, as tqlogctl modules shows them.
std::map<std::string, std::string> ModuleLevels(const TempDir& dir, const std::string& pid) {
    std::map<std::string, std::string> levels;
    ToolRun run = RunTool(dir, {"modules", pid, "-o", "json"});
    // ASSERT cannot be used in a function that returns a value. After a failed run the caller goes
    // on with whatever was parsed, possibly an empty map.
    EXPECT_EQ(run.code, kOk) << run.output;
    for (const std::string& line : Lines(run.output)) {
        // One JSON object is expected per line. With exceptions off, a line that does not parse
        // gives a discarded value, which is_object() turns away.
        Json module = Json::parse(line, nullptr, false);
        if (module.is_object()) levels[module["name"]] = module["level"];
    }
    return levels;
}

TEST(TqlogctlLevels, EnvironmentAndNamedFileLevelsReachTheHost) {
    TempDir dir;
    std::string ini = dir.File("levels.ini");
    // Main, Net and Networkin have no line of their own here, so without the variable they show
    // the default, WARN.
    WriteFile(ini, "[global]\ndefault_appender=0\ndefault_loglevel=warning\n[appender]\nbuffer_max_size=1\n"
                   "[loglevel]\nDisk=debug\nDb=Info\n");
    // In the second case "net" matches Net whatever its case, and with no bare level the file's
    // Disk and Db levels stand. In the third the bare "err" also displaces the file's named
    // levels: Db goes from INFO to ERROR, and Disk, whose "loud" is no level, gets ERROR rather
    // than its DEBUG from the file.
    const struct {
        const char* variable;  // nullptr: unset
        // Compared as a whole map, so a missing or an extra module fails the case as well as a
        // wrong level.
        std::map<std::string, std::string> levels;
    } cases[] = {
        {nullptr, {{"Main", "WARN"}, {"Net", "WARN"}, {"Disk", "DEBUG"}, {"Db", "INFO"}, {"Networkin", "WARN"}}},
        {"net=trace", {{"Main", "WARN"}, {"Net", "TRACE"}, {"Disk", "DEBUG"}, {"Db", "INFO"}, {"Networkin", "WARN"}}},
        {"err,Net=debug,Networking1=fatal,Disk=loud",
         {{"Main", "ERROR"}, {"Net", "DEBUG"}, {"Disk", "ERROR"}, {"Db", "ERROR"}, {"Networkin", "FATAL"}}},
    };
    // Gives each host its own files. A ready or stop file left by the host before would let the
    // test go on too early or end the new host at once.
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.variable != nullptr ? c.variable : "(unset)");
        // Declared outside the if so that the variable is still set when StartRole starts the
        // child, which takes its environment at that moment.
        std::unique_ptr<ScopedEnvironment> variable;
        if (c.variable != nullptr) variable = std::make_unique<ScopedEnvironment>("TQLOG_LEVEL", c.variable);
        std::string tag = "host" + std::to_string(index++);
        ChildProcess host;
        ASSERT_TRUE(host.StartRole("ctl_level_host", {ini, dir.File(tag + ".ready"), dir.File(tag + ".stop")},
                                   dir.File(tag + ".log")));
        ASSERT_TRUE(WaitForFileContent(dir.File(tag + ".ready"), "ready")) << ReadFile(dir.File(tag + ".log"));
        // The levels are read while the host still waits for its stop file, which is written only
        // afterwards.
        EXPECT_EQ(ModuleLevels(dir, PidText(host)), c.levels);
        WriteFile(dir.File(tag + ".stop"), "stop\n");
        EXPECT_EQ(host.Wait(), 0) << ReadFile(dir.File(tag + ".log"));
    }
}

TEST(TqlogctlLevels, ConfigCheckNamesTheIgnoredPartsOfTheVariable) {
    TempDir dir;
    std::string ini = dir.File("check.ini");
    WriteFile(ini, "[global]\ndefault_loglevel=warning\n[loglevel]\nNet=debug\nDisk=0x2\n");
    // The config commands below get no path, so this variable is what leads them to the ini.
    ScopedEnvironment conf("TQLOG_CONF", ini);
    {
        // The inner block ends this setting before the same variable is set again below.
        ScopedEnvironment levels("TQLOG_LEVEL", "warn,Net=debug");
        ToolRun run = RunTool(dir, {"config", "check"});
        EXPECT_EQ(run.code, kOk) << run.output;
        EXPECT_TRUE(Has(run.output, ini + ": no problems found")) << run.output;
        ToolRun show = RunTool(dir, {"config", "show"});
        EXPECT_TRUE(Has(show.output, "default_loglevel   = 3 (WARN)")) << show.output;
        EXPECT_TRUE(Has(show.output, "Net                = 1 (DEBUG)")) << show.output;
        // The file gives the same two levels as the variable, so this line is what shows that the
        // variable was taken in.
        EXPECT_TRUE(Has(show.output, "TQLOG_LEVEL=warn,Net=debug (over the file's levels")) << show.output;
    }
    ScopedEnvironment levels("TQLOG_LEVEL", "loud,Net=debug,Disk=");
    ToolRun run = RunTool(dir, {"config", "check"});
    // The file is the one that passed above, so the failure comes from the variable alone.
    EXPECT_EQ(run.code, kFailed) << run.output;
    EXPECT_TRUE(Has(run.output, "TQLOG_LEVEL: \"loud\" is neither LEVEL nor NAME=LEVEL")) << run.output;
    EXPECT_TRUE(Has(run.output, "TQLOG_LEVEL: \"Disk=\" is neither")) << run.output;
    // The valid part must not be reported, which also means the output may not quote the variable
    // in full.
    EXPECT_FALSE(Has(run.output, "Net=debug")) << run.output;
}

TEST(TqlogctlLevels, AllInstancesOfAName) {
    TempDir dir;
    static int count = 0;
    // The process id and the counter keep other processes out of the count of two expected below.
    // Process 4120 would get "tqlevels4120x0" first.
    std::string name = "tqlevels" + std::to_string(platform::CurrentProcessId()) + "x" + std::to_string(count++);
    std::string program = CopyOfTestBinary(dir, name);
    FixedHost first(dir, "first", false, program);
    FixedHost second(dir, "second", false, program);
    ASSERT_TRUE(first.Started()) << first.Log();
    ASSERT_TRUE(second.Started()) << second.Log();

    // Without the flag the name is refused, and the flag is offered.
    ToolRun one = RunTool(dir, {"level", name, "Net", "error"});
    EXPECT_EQ(one.code, kUsage) << one.output;
    EXPECT_TRUE(Has(one.output, "2 processes are named")) << one.output;
    EXPECT_TRUE(Has(one.output, "tqlogctl level --all-instances " + name + " Net error")) << one.output;
    // The refused command must not have changed a level on its way out.
    EXPECT_EQ(ModuleLevels(dir, first.Pid())["Net"], "TRACE");

    ToolRun all = RunTool(dir, {"level", "--all-instances", name, "Net", "error"});
    EXPECT_EQ(all.code, kOk) << all.output;
    EXPECT_TRUE(Has(all.output, "process " + first.Pid() + ": module Net at ERROR (was TRACE)")) << all.output;
    // "was TRACE" here also shows that the refused command left the second host alone.
    EXPECT_TRUE(Has(all.output, "process " + second.Pid() + ": module Net at ERROR (was TRACE)")) << all.output;
    EXPECT_EQ(ModuleLevels(dir, first.Pid())["Net"], "ERROR");
    EXPECT_EQ(ModuleLevels(dir, second.Pid())["Net"], "ERROR");

    // A pid is one process, with the flag or without.
    ToolRun byPid = RunTool(dir, {"level", "--all-instances", second.Pid(), "all", "off"});
    EXPECT_EQ(byPid.code, kOk) << byPid.output;
    // The flag does not widen a pid to the other process of the same name: only the second host's
    // modules go to OFF.
    EXPECT_EQ(ModuleLevels(dir, first.Pid())["Disk"], "TRACE");
    EXPECT_EQ(ModuleLevels(dir, second.Pid())["Disk"], "OFF");

    // A module neither has: each says so, and the exit code tells.
    ToolRun unknown = RunTool(dir, {"level", "--all-instances", name, "Nope", "info"});
    EXPECT_EQ(unknown.code, kNoModule) << unknown.output;
    EXPECT_TRUE(Has(unknown.output, "process " + first.Pid() + " has no module \"Nope\"")) << unknown.output;
    // Both messages are required, so the command has to go on to the second process after the
    // first one failed.
    EXPECT_TRUE(Has(unknown.output, "process " + second.Pid() + " has no module \"Nope\"")) << unknown.output;

    EXPECT_EQ(first.Stop(), 0) << first.Log();
    EXPECT_EQ(second.Stop(), 0) << second.Log();
    // With both hosts stopped the name matches no process, which has an exit code different from
    // that of a missing module.
    ToolRun gone = RunTool(dir, {"level", "--all-instances", name, "Net", "info"});
    EXPECT_EQ(gone.code, kNoBlock) << gone.output;
}

}  // namespace
}  // namespace tqlog

// Thresholds from the TQLOG_LEVEL variable and level names in the file:
// the variable's syntax, and which of the variable's and the file's levels a
// registering module takes.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "core/config_schema.h"
#include "core/level_environment.h"

namespace tqlog {
namespace {

TEST(LevelVariable, Syntax) {
    const struct {
        const char* text;
        long every;  // -1: no bare level
        std::map<std::string, long> modules;
        std::vector<std::string> ignored;
    } cases[] = {
        {"", -1, {}, {}},
        {"warn", 3, {}, {}},
        {"warn,Net=debug", 3, {{"Net", 1}}, {}},
        // A named part wins over the bare level in either order.
        {"Net=debug,warn", 3, {{"Net", 1}}, {}},
        {"WARNING,net=TRACE", 3, {{"net", 0}}, {}},
        {"err", 4, {}, {}},
        {"critical", 5, {}, {}},
        {"Fatal", 5, {}, {}},
        {"off", 6, {}, {}},
        {"3,Net=0x1", 3, {{"Net", 1}}, {}},
        // The later of two parts for the same thing counts; names in any case.
        {"info,debug", 1, {}, {}},
        {"net=1,NET=error", -1, {{"Net", 4}}, {}},
        {" warn , Net = debug ", 3, {{"Net", 1}}, {}},
        // Names are cut as registration cuts them.
        {"Networking1=error", -1, {{"Networkin", 4}}, {}},
        {",,warn,", 3, {}, {}},
        {"loud,Net=,=debug,Disk=loud,Db=debug=trace,3x,Net=info",
         -1,
         {{"Net", 2}},
         {"loud", "Net=", "=debug", "Disk=loud", "Db=debug=trace", "3x"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<std::string> ignored;
        LevelOverrides overrides = ParseLevelOverrides(c.text, &ignored);
        EXPECT_EQ(overrides.everyModule, c.every >= 0);
        if (c.every >= 0) {
            EXPECT_EQ(overrides.everyLevel, c.every);
        }
        ASSERT_EQ(overrides.modules.size(), c.modules.size());
        for (const auto& expected : c.modules) {
            auto found = overrides.modules.find(expected.first);
            ASSERT_NE(found, overrides.modules.end()) << expected.first;
            EXPECT_EQ(found->second, expected.second) << expected.first;
        }
        EXPECT_EQ(ignored, c.ignored);
    }
}

TEST(LevelVariable, NamedLevelsInTheFile) {
    const struct {
        const char* value;
        long level;  // -1: not a level, default_loglevel holds
    } cases[] = {
        {"trace", 0},  {"DEBUG", 1},  {"Info", 2},   {"warn", 3}, {"warning", 3},
        {"err", 4},    {"error", 4},  {"fatal", 5},  {"critical", 5}, {"off", 6},
        {"0", 0},      {"0x4", 4},    {"260", 260},  {"loud", -1}, {"debug2", -1},
        {"warn ing", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        std::string ini = std::string("[global]\ndefault_loglevel=err\n[loglevel]\nNet=") + c.value + "\n";
        Configuration config = ParseConfiguration(ini, "host");
        EXPECT_EQ(config.defaultLogLevel, 4);
        EXPECT_EQ(config.ModuleLevel("Net"), c.level >= 0 ? c.level : 4);
        // config check's verdict on the value is the library's.
        ConfigValue value = ReadConfigValue(*FindConfigKey("loglevel", "Net"), c.value, 4);
        EXPECT_EQ(value.note.empty(), c.level >= 0) << value.note;
    }
}

TEST(LevelVariable, WinsOverTheFileAtRegistration) {
    const char ini[] = "[global]\ndefault_loglevel=error\n[loglevel]\nNet=debug\nDisk=warning\n";
    const struct {
        const char* variable;
        long main, net, disk;
    } cases[] = {
        {"", 4, 1, 3},
        {"Disk=trace", 4, 1, 0},
        {"fatal", 5, 5, 5},
        {"fatal,disk=trace", 5, 5, 0},
        {"nonsense", 4, 1, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.variable);
        Configuration config = ParseConfiguration(ini, "host");
        config.levelOverrides = ParseLevelOverrides(c.variable);
        EXPECT_EQ(config.ModuleLevel("Main"), c.main);
        EXPECT_EQ(config.ModuleLevel("Net"), c.net);
        EXPECT_EQ(config.ModuleLevel("Disk"), c.disk);
    }
}

}  // namespace
}  // namespace tqlog

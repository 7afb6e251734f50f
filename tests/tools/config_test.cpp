// config check and config show on files the test writes, and on the file
// the library would read (TQLOG_CONF).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/tool_runner.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace tqlog {
namespace {

using namespace test;

#ifdef _WIN32
const char kSeparator = '\\';
#else
const char kSeparator = '/';
#endif

TEST(TqlogctlConfig, CheckFindsWhatTheLibraryWouldIgnoreOrMisread) {
    TempDir dir;
    struct Case {
        const char* content;
        // In order: "LINE: text" starts a finding (one output line each),
        // other parts continue it.
        std::vector<std::string> findings;
    };
    const Case cases[] = {
        {"[globl]\ndefault_appender=1\n", {"1: unknown section [globl]"}},
        {"[global]\ndefault_apender=1\n", {"2: unknown key default_apender in [global]"}},
        {"[global]\ndefault_appender=console\n",
         {"2: default_appender=console: not a number; the library uses the default 0 (the shared-memory ring)"}},
        {"[global]\ndefault_appender=1 ; console\n",
         {"2: default_appender=1 ; console: not a number", "(a comment must stand on a line of its own)"}},
        {"[global]\nasyncmode=maybe\n", {"2: asyncmode=maybe: not a boolean"}},
        {"[global]\ndefault_appender=7\n", {"2: default_appender=7: not a sink", "the library stays inert"}},
        {"[exeappender]\nhost=-1\n", {"2: host=-1: not a sink"}},
        {"[appender]\nbuffer_max_size=20MB\nlogdir=anything goes\n", {"2: buffer_max_size=20MB: not a number"}},
        {"default_appender=1\n[global]\n", {"1: default_appender: outside any section"}},
        {"; a comment\n[global]\nasyncmode\n", {"3: \"asyncmode\": not a key=value line"}},
        {"[loglevel]\nNet=debug\n", {"2: Net=debug: not a number"}},
        {"[global\n", {"1: \"[global\": a section name without its closing ]"}},
        {"[global]\ndefault_appender=1\n[GLOBAL]\nDefault_Appender=3\n",
         {"4: Default_Appender repeats line 2; the library takes this later value"}},
        {"[global]\nasyncmode=on\n[colours]\nred=1\n[appender]\nmax_dir_size=x\n",
         {"3: unknown section [colours]", "6: max_dir_size=x: not a number"}},
    };
    int index = 0;
    for (const Case& c : cases) {
        std::string path = dir.File("broken" + std::to_string(index++) + ".ini");
        WriteFile(path, c.content);
        ToolRun run = RunTool(dir, {"config", "check", path});
        EXPECT_EQ(run.code, kFailed) << c.content << "\n" << run.output;
        std::size_t at = 0;
        std::size_t lines = 0;
        for (const std::string& finding : c.findings) {
            bool starts = finding[0] >= '0' && finding[0] <= '9';
            lines += starts ? 1 : 0;
            std::string expected = starts ? path + ":" + finding : finding;
            std::size_t found = run.output.find(expected, at);
            EXPECT_NE(found, std::string::npos) << c.content << "\nwanted: " << expected << "\n" << run.output;
            if (found != std::string::npos) at = found;
        }
        EXPECT_EQ(Lines(run.output).size(), lines) << run.output;
    }

    // Every key, other letter cases, comments, hexadecimal and on/off.
    std::string clean = dir.File("clean.ini");
    WriteFile(clean,
              "; the library's settings\n# all of them\n[GLOBAL]\nDefault_Appender=0x3\nasyncmode=on\n"
              "default_loglevel=1\n[exeappender]\nhost=0\n[appender]\nlogdir=/tmp/logs\nlogfile_max_size=10\n"
              "buffer_max_size=4\ndefault_fileline=yes\ndefault_threadid=false\nmax_dir_size=100\n"
              "max_file_history=3\n[loglevel]\nNet=0\n\n");
    ToolRun run = RunTool(dir, {"config", "check", clean});
    EXPECT_EQ(run.code, kOk) << run.output;
    EXPECT_TRUE(Has(run.output, clean + ": no problems found")) << run.output;

    // Without a file: the one the library reads, here the one in TQLOG_CONF.
    {
        ScopedEnvironment conf("TQLOG_CONF", dir.File("broken0.ini"));
        ToolRun byDefault = RunTool(dir, {"config", "check"});
        EXPECT_EQ(byDefault.code, kFailed) << byDefault.output;
        EXPECT_TRUE(Has(byDefault.output, dir.File("broken0.ini") + ":1: unknown section [globl]")) << byDefault.output;
    }

    ToolRun missing = RunTool(dir, {"config", "check", dir.File("none.ini")});
    EXPECT_EQ(missing.code, kFailed) << missing.output;
    EXPECT_TRUE(Has(missing.output, "cannot read " + dir.File("none.ini") + ": ")) << missing.output;
#ifndef _WIN32
    // A FIFO is not read at all: opening it would wait for a writer.
    std::string fifo = dir.File("fifo.ini");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ToolRun pipe = RunTool(dir, {"config", "check", fifo});
    EXPECT_EQ(pipe.code, kFailed) << pipe.output;
    EXPECT_TRUE(Has(pipe.output, "is not a regular file")) << pipe.output;
#endif
}

TEST(TqlogctlConfig, ShowGivesTheFileAndEverySetting) {
    TempDir dir;
    std::string path = dir.File("show.ini");
    WriteFile(path,
              "[global]\ndefault_appender=3\nasyncmode=yes\n[exeappender]\nhost=0\n[appender]\nlogdir=/tmp/x\n"
              "buffer_max_size=2000\n[loglevel]\nNet=1\n");
    ScopedEnvironment conf("TQLOG_CONF", path);
    ToolRun run = RunTool(dir, {"config", "show"});
    ASSERT_EQ(run.code, kOk) << run.output;
    std::vector<std::string> expected = {
        "file: " + path + " (the environment variable TQLOG_CONF)",
        "[global]",
        "default_appender   = 3 (rolling files)",
        "asyncmode          = true",
        "default_loglevel   = 2 (INFO)                                 (default)",
        "[exeappender]",
        "host               = 0 (the shared-memory ring)",
        "[appender]",
        std::string("logdir             = /tmp/x") + kSeparator,  // the library appends one
        "logfile_max_size   = 50 MB                                    (default)",
        "buffer_max_size    = 100 MB (2000 is above 1000)",
        "default_fileline   = false                                    (default)",
        "default_threadid   = true                                     (default)",
        "max_dir_size       = 500 MB                                   (default)",
        "max_file_history   = 7                                        (default)",
        "[loglevel]",
        "Net                = 1 (DEBUG)",
    };
    std::vector<std::string> lines = Lines(run.output);
    ASSERT_EQ(lines.size(), expected.size()) << run.output;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::string line = lines[i];
        line.erase(line.find_last_not_of(" \r") + 1);  // text mode on Windows: CR LF
        EXPECT_EQ(line, expected[i]);
    }
    // A file given on the command line holds over the environment.
    std::string other = dir.File("other.ini");
    WriteFile(other, "[global]\ndefault_appender=9\n");
    ToolRun given = RunTool(dir, {"config", "show", other});
    EXPECT_TRUE(Has(given.output, "file: " + other + " (given on the command line)")) << given.output;
    EXPECT_TRUE(Has(given.output, "default_appender   = 9 (no sink: the library is inert)")) << given.output;
}

}  // namespace
}  // namespace tqlog

// config check and config show on files the test writes and on the file the
// library would read (TQLOG_CONF), compared with what the library itself
// makes of the same files; and the access group, with a second user that
// reads a host's ring.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/manager.h"
#include "support/child_process.h"
#include "tools/tool_runner.h"
#include "util/process_id.h"

#ifndef _WIN32
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace tqlog {
namespace {

using namespace test;
using Json = nlohmann::json;

#ifdef _WIN32
const char kSeparator = '\\';
#else
const char kSeparator = '/';
#endif

bool RunsAsRoot() {
#ifdef _WIN32
    return false;
#else
    return geteuid() == 0;
#endif
}

#ifndef _WIN32
constexpr unsigned kNobody = 65534;

// args: user id, group id (its only group), the program and its arguments.
// Runs the program as that user; 77 when that cannot be done.
TQLOG_CHILD_ROLE(as_user) {
    const uid_t user = static_cast<uid_t>(std::stoul(args.at(0)));
    const gid_t group = static_cast<gid_t>(std::stoul(args.at(1)));
    if (setgroups(0, nullptr) != 0 || setgid(group) != 0 || setuid(user) != 0) return 77;
    if (access(args.at(2).c_str(), X_OK) != 0) return 77;
    std::vector<char*> argv;
    for (std::size_t i = 2; i < args.size(); ++i) argv.push_back(const_cast<char*>(args[i].c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    return 77;
}

// The tool as another user; {77, ...} when that cannot be done.
ToolRun RunToolAs(const TempDir& dir, unsigned user, unsigned group, const std::vector<std::string>& args) {
    static int runs = 0;
    std::string output = dir.File("as_user" + std::to_string(runs++) + ".out");
    std::vector<std::string> roleArgs = {std::to_string(user), std::to_string(group), ToolPath()};
    roleArgs.insert(roleArgs.end(), args.begin(), args.end());
    ChildProcess child;
    if (!child.StartRole("as_user", roleArgs, output)) return {-1, "cannot start the tool"};
    int code = child.Wait();
    return {code, ReadFile(output)};
}
#endif

// args: "nobody" to drop to that user first, or "self". Prints the settings
// a manager takes from the process's configuration file (TQLOG_CONF, beside
// the library, the machine-wide file), one "key=value" a line, as config
// show -o json gives them.
TQLOG_CHILD_ROLE(config_loader) {
    if (args.at(0) == "nobody") {
#ifdef _WIN32
        return 77;
#else
        if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0) return 77;
#endif
    }
    CTQLOGManagerImp manager;
    const Configuration& config = manager.Config();
    auto flag = [](bool value) { return value ? "true" : "false"; };
    std::printf("default_appender=%d\nasyncmode=%s\ndefault_loglevel=%d\naccess_group=%s%s\nlogdir=%s\n"
                "logfile_max_size=%d\nbuffer_max_size=%d\ndefault_fileline=%s\ndefault_threadid=%s\n"
                "max_dir_size=%d\nmax_file_history=%d\n",
                manager.AppenderType(), flag(manager.AsyncMode()), manager.DefaultLogLevel(),
                config.accessGroup.c_str(), config.accessGroupWrites ? ":rw" : "", manager.LogDirectory().c_str(),
                manager.LogfileMaxSize(), manager.BufferMaxSize(), flag(manager.DefaultFileLine()),
                flag(manager.DefaultThreadId()), manager.MaxDirSize(), manager.MaxFileHistory());
    return 0;
}

std::map<std::string, std::string> KeyValues(const std::string& text) {
    std::map<std::string, std::string> values;
    for (std::string line : Lines(text)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();  // text mode on Windows: CR LF
        std::size_t equals = line.find('=');
        if (equals != std::string::npos) values[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return values;
}

enum class Kind { kText, kMissing, kDirectory, kFifo, kUnreadable };

// One table of files, each named by TQLOG_CONF, through the library's own
// loader (a manager in a child process) and through config show and config
// check: both sides must pass over the same files for the same reason and
// take the same values.
TEST(TqlogctlConfig, LibraryAndToolAgreeOnEveryFile) {
    const struct {
        const char* what;
        Kind kind;
        const char* text;
        const char* reason;  // why the file is passed over; nullptr: it is read
        int appender;        // when read
        int bufferMb;        // when read
        std::vector<std::string> checkSays;
    } cases[] = {
        {"missing", Kind::kMissing, "", "no such file", 0, 0, {"passed over: no such file"}},
        {"directory", Kind::kDirectory, "", "a directory, not a file", 0, 0, {"passed over: a directory"}},
        {"FIFO", Kind::kFifo, "", "not a regular file (a FIFO, a device or a socket)", 0, 0,
         {"passed over: not a regular file"}},
        {"unreadable", Kind::kUnreadable, "[global]\ndefault_appender=1\n", "permission denied", 0, 0,
         {"passed over: permission denied"}},
        {"typo key", Kind::kText, "[global]\ndefault_apender=1\n", nullptr, 0, 20,
         {":2: unknown key default_apender in [global]"}},
        {"out of range", Kind::kText,
         "[global]\ndefault_appender=7\n[appender]\nbuffer_max_size=2000\nlogfile_max_size=4096\n", nullptr, 7, 100,
         {":2: default_appender=7: not a sink", ":4: buffer_max_size=2000: above 1000 MB; the library takes 100 MB",
          ":5: logfile_max_size=4096: 2048 MB and more do not fit"}},
        {"no memory for a ring", Kind::kText, "[appender]\nbuffer_max_size=0\n", nullptr, 0, 20,
         {":2: buffer_max_size=0: leaves no room for a ring"}},
        {"unknown group", Kind::kText, "[global]\naccess_group=tqlog_no_such_group:rw\n", nullptr, 0, 20,
#ifdef _WIN32
         {":2: access_group=tqlog_no_such_group:rw: access_group has no effect on Windows"}},
#else
         {":2: access_group=tqlog_no_such_group:rw: no group tqlog_no_such_group on this machine"}},
#endif
        {"valid", Kind::kText,
         "; every key\n[GLOBAL]\nDefault_Appender=0x3\nasyncmode=on\ndefault_loglevel=1\n[appender]\n"
         "logdir=/tmp/logs\nlogfile_max_size=10\nbuffer_max_size=4\ndefault_fileline=yes\ndefault_threadid=false\n"
         "max_dir_size=100\nmax_file_history=3\n[loglevel]\nNet=0\n",
         nullptr, 3, 4, {"no problems found"}},
    };
    for (const auto& c : cases) {
#ifdef _WIN32
        if (c.kind == Kind::kFifo || c.kind == Kind::kUnreadable) continue;
#endif
        SCOPED_TRACE(c.what);
        TempDir dir;
        std::string path = dir.File("conf.ini");
        switch (c.kind) {
        case Kind::kText:
            WriteFile(path, c.text);
            break;
        case Kind::kMissing:
            break;
        case Kind::kDirectory:
            path = dir.Path();
            break;
        case Kind::kFifo:
#ifndef _WIN32
            ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
#endif
            break;
        case Kind::kUnreadable:
            WriteFile(path, c.text);
#ifndef _WIN32
            ASSERT_EQ(chmod(path.c_str(), 0), 0);
#endif
            break;
        }
        ScopedEnvironment conf("TQLOG_CONF", path);
        // Root reads every file: the unreadable one is tried as nobody.
        const bool asNobody = c.kind == Kind::kUnreadable && RunsAsRoot();
        ChildProcess loader;
        ASSERT_TRUE(loader.StartRole("config_loader", {asNobody ? "nobody" : "self"}, dir.File("loader.out")));
        int loaderCode = loader.Wait();
        if (loaderCode == 77) {
            std::printf("skipped \"%s\": cannot run as nobody here\n", c.what);
            continue;
        }
        ASSERT_EQ(loaderCode, 0) << ReadFile(dir.File("loader.out"));
        std::map<std::string, std::string> library = KeyValues(ReadFile(dir.File("loader.out")));

        auto runTool = [&](const std::vector<std::string>& args) {
#ifndef _WIN32
            if (asNobody) return RunToolAs(dir, kNobody, kNobody, args);
#endif
            return RunTool(dir, args);
        };
        ToolRun show = runTool({"config", "show", "-o", "json"});
        ASSERT_EQ(show.code, kOk) << show.output;
        Json shown = Json::parse(show.output);
        const Json& step = shown["search"].at(0);
        EXPECT_EQ(step["path"], path);
        if (c.reason != nullptr) {
            EXPECT_EQ(step["outcome"], "passed over");
            EXPECT_EQ(step["reason"], c.reason);
            EXPECT_NE(shown["file"], path);
        } else {
            EXPECT_EQ(step["outcome"], "read");
            EXPECT_EQ(shown["file"], path);
            EXPECT_EQ(library["default_appender"], std::to_string(c.appender));
            EXPECT_EQ(library["buffer_max_size"], std::to_string(c.bufferMb << 20));
        }
        std::size_t compared = 0;
        for (const Json& setting : shown["settings"]) {
            std::string key = setting["key"];
            if (library.count(key) == 0) continue;
            std::string value = setting["value"].is_string() ? setting["value"].get<std::string>()
                                                             : setting["value"].dump();
            EXPECT_EQ(value, library[key]) << key;
            ++compared;
        }
        EXPECT_EQ(compared, library.size()) << show.output;

        ToolRun check = runTool({"config", "check"});
        const bool clean = c.checkSays.size() == 1 && c.checkSays[0] == "no problems found";
        EXPECT_EQ(check.code, clean ? kOk : kFailed) << check.output;
        for (const std::string& says : c.checkSays) {
            std::string expected = c.reason != nullptr || says[0] != ':' ? says : path + says;
            EXPECT_TRUE(Has(check.output, expected)) << "wanted: " << expected << "\n" << check.output;
        }
        if (c.reason != nullptr) {
            // Named on the command line, the file is checked or refused
            // itself, whatever the search would do.
            ToolRun named = runTool({"config", "check", path});
            EXPECT_EQ(named.code, kFailed) << named.output;
            EXPECT_TRUE(Has(named.output, "cannot read " + path + ": " + c.reason)) << named.output;
        }
    }
}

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
        {"[global]\ndefault_appender=console\n",
         {"2: default_appender=console: not a number; the library uses the default 0 (the shared-memory ring)"}},
        {"[global]\ndefault_appender=1 ; console\n",
         {"2: default_appender=1 ; console: not a number", "(a comment must stand on a line of its own)"}},
        {"[global]\nasyncmode=maybe\n", {"2: asyncmode=maybe: not a boolean"}},
        {"[global]\naccess_group=adm:ro\n", {"2: access_group=adm:ro: not a group name, nor NAME:rw"}},
        {"[exeappender]\nhost=-1\n", {"2: host=-1: not a sink"}},
        {"[appender]\nbuffer_max_size=20MB\nlogdir=anything goes\n", {"2: buffer_max_size=20MB: not a number"}},
        {"default_appender=1\n[global]\n", {"1: default_appender: outside any section"}},
        {"; a comment\n[global]\nasyncmode\n", {"3: \"asyncmode\": not a key=value line"}},
        {"[loglevel]\nNet=loud\nDisk=debug\n",
         {"2: Net=loud: not a level (a name such as debug, or a number); the library uses the default "
          "default_loglevel"}},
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

    // Without a file and with TQLOG_CONF unset: the search, and no problem
    // when no place holds a file.
    ToolRun none = RunTool(dir, {"config", "check"});
    if (Has(none.output, "no configuration file")) {
        EXPECT_EQ(none.code, kOk) << none.output;
        EXPECT_TRUE(Has(none.output, "the environment variable TQLOG_CONF: not set")) << none.output;
    }
}

TEST(TqlogctlConfig, ShowGivesTheSearchTheFileAndEverySetting) {
    TempDir dir;
    std::string path = dir.File("show.ini");
    WriteFile(path,
              "[global]\ndefault_appender=3\nasyncmode=yes\naccess_group=adm:rw\nended_ring_max_age=-5\n"
              "[exeappender]\nhost=0\n"
              "[appender]\nlogdir=/tmp/x\nbuffer_max_size=2000\n[loglevel]\nNet=1\n");
    ScopedEnvironment conf("TQLOG_CONF", path);
    ToolRun run = RunTool(dir, {"config", "show"});
    ASSERT_EQ(run.code, kOk) << run.output;
    std::vector<std::string> expected = {
        "looked for, in this order:",
        "  1. the environment variable TQLOG_CONF: " + path + ": read",
        "  2. beside the library: ",
        "file: " + path + " (the environment variable TQLOG_CONF)",
        "[global]",
        "default_appender   = 3 (rolling files)",
        "asyncmode          = true",
        "default_loglevel   = 2 (INFO)                                 (default)",
        "access_group       = adm:rw (read and change levels)",
        "ended_ring_max_age = 0 s                                      (ended_ring_max_age=-5: outside 0 to "
        "31536000 seconds; the library takes 0)",
        "ended_rings_max_size = 256 MB                                   (default)",
        "[exeappender]",
        "host               = 0 (the shared-memory ring)",
        "[appender]",
        std::string("logdir             = /tmp/x") + kSeparator,  // the library appends one
        "logfile_max_size   = 50 MB                                    (default)",
        "buffer_max_size    = 100 MB                                   (buffer_max_size=2000: above 1000 MB; the "
        "library takes 100 MB)",
        "default_fileline   = false                                    (default)",
        "default_threadid   = true                                     (default)",
        "max_dir_size       = 500 MB                                   (default)",
        "max_file_history   = 7                                        (default)",
        "[loglevel]",
        "Net                = 1 (DEBUG)",
    };
    std::vector<std::string> lines = Lines(run.output);
    // The machine-wide file is a third place on POSIX.
    const std::size_t places = lines.size() > 2 && Has(lines[3], "3. ") ? 3 : 2;
    if (places == 3) expected.insert(expected.begin() + 3, "  3. the machine-wide file: ");
    ASSERT_EQ(lines.size(), expected.size()) << run.output;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::string line = lines[i];
        line.erase(line.find_last_not_of(" \r") + 1);  // text mode on Windows: CR LF
        if (expected[i].rfind("  ", 0) == 0 && i > 1 && i <= places) {
            // The other places' paths depend on the build: only where and that
            // they are not looked at.
            EXPECT_EQ(line.rfind(expected[i], 0), 0u) << line;
            EXPECT_TRUE(Has(line, "not looked at")) << line;
            continue;
        }
        // The access group's note depends on the machine's groups.
        if (Has(expected[i], "access_group")) {
            EXPECT_EQ(line.rfind(expected[i], 0), 0u) << line;
            continue;
        }
        EXPECT_EQ(line, expected[i]);
    }

    // A file given on the command line holds over the environment, and
    // needs no search.
    std::string other = dir.File("other.ini");
    WriteFile(other, "[global]\ndefault_appender=9\n");
    ToolRun given = RunTool(dir, {"config", "show", other});
    EXPECT_EQ(given.output.rfind("file: " + other + " (given on the command line)", 0), 0u) << given.output;
    EXPECT_TRUE(Has(given.output, "default_appender   = 9 (no sink: the library is inert)")) << given.output;

    // TQLOG_CONF naming a directory: the search says so and goes on.
    ScopedEnvironment directory("TQLOG_CONF", dir.Path());
    ToolRun passed = RunTool(dir, {"config", "show"});
    EXPECT_EQ(passed.code, kOk) << passed.output;
    EXPECT_TRUE(Has(passed.output, "  1. the environment variable TQLOG_CONF: " + dir.Path() +
                                       ": passed over: a directory, not a file"))
        << passed.output;
    EXPECT_EQ(RunTool(dir, {"config", "show", "-o", "xml"}).code, kUsage);
}

#ifndef _WIN32

// The group whose id is nobody's group id, by name; empty when it has none.
std::string GroupNamed(unsigned id) {
    const group* entry = getgrgid(static_cast<gid_t>(id));
    return entry != nullptr ? entry->gr_name : std::string();
}

// A host (root) that shares its region with the group of nobody's group id;
// nobody, as a member of that group or not, reads its ring and tries to
// change a level.
TEST(TqlogctlConfig, AccessGroupMembersReadButOnlyTheOwnerSteers) {
    if (!RunsAsRoot()) GTEST_SKIP() << "needs root to run the reader as another user";
    const std::string groupName = GroupNamed(kNobody);
    if (groupName.empty()) GTEST_SKIP() << "no group with id " << kNobody;
    const unsigned otherGroup = kNobody - 1;  // any group but the host's access group
    const struct {
        const char* what;
        std::string access;  // the access_group value, empty: no key
        unsigned readerGroup;
        unsigned mode;
        unsigned regionGroup;
        int tailCode;
        int levelCode;
    } cases[] = {
        {"no key", "", kNobody, 0600, 0, kRefused, kRefused},
        {"reading member", groupName, kNobody, 0640, kNobody, kOk, kRefused},
        {"not a member", groupName, otherGroup, 0640, kNobody, kRefused, kRefused},
        {"steering member", groupName + ":rw", kNobody, 0660, kNobody, kOk, kOk},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        std::string config = kSyncRingConfig;
        if (!c.access.empty()) config += "[global]\naccess_group=" + c.access + "\n";
        FixedHost host(dir, "acc", false, "", config);
        ASSERT_TRUE(host.Started()) << host.Log();

        struct stat status {};
        std::string object = "/dev/shm/Global.tqlogbuffer" + FormatProcessId(std::stoi(host.Pid()));
        ASSERT_EQ(stat(object.c_str(), &status), 0) << object;
        EXPECT_EQ(status.st_mode & 0777, c.mode);
        EXPECT_EQ(status.st_gid, c.regionGroup);

        ToolRun tail = RunToolAs(dir, kNobody, c.readerGroup, {"tail", host.Pid(), "-n", "all"});
        if (tail.code == 77) GTEST_SKIP() << "the tool cannot be run as nobody here";
        EXPECT_EQ(tail.code, c.tailCode) << tail.output;
        if (c.tailCode == kOk) {
            EXPECT_TRUE(Has(tail.output, "acc ready")) << tail.output;
            EXPECT_TRUE(Has(tail.output, "connecting to db")) << tail.output;
        }
        ToolRun level = RunToolAs(dir, kNobody, c.readerGroup, {"level", host.Pid(), "Net", "error"});
        EXPECT_EQ(level.code, c.levelCode) << level.output;
        if (c.tailCode == kOk && c.levelCode == kRefused) {
            EXPECT_TRUE(Has(level.output, "open to you for reading only")) << level.output;
            EXPECT_EQ(RunToolAs(dir, kNobody, c.readerGroup, {"disable", host.Pid(), "all"}).code, kRefused);
        }
        // What the host's table holds, as its owner sees it.
        ToolRun modules = RunTool(dir, {"modules", host.Pid(), "-o", "json"});
        ASSERT_EQ(modules.code, kOk) << modules.output;
        Json net = Json::parse(Lines(modules.output).at(1));
        EXPECT_EQ(net["name"], "Net");
        EXPECT_EQ(net["level"], c.levelCode == kOk ? "ERROR" : "TRACE");
        EXPECT_EQ(net["enabled"], true);
        EXPECT_EQ(host.Stop(), 0) << host.Log();
    }
}

#endif

}  // namespace
}  // namespace tqlog

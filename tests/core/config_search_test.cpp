// Where the configuration file is found: the TQLOG_CONF path, then beside the
// library, then the machine-wide file; the first one that exists is the only
// one read. Real files in temporary directories stand in for the three places.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/config_search.h"
#include "core/manager.h"
#include "platform/process.h"
#include "support/child_process.h"
#include "support/test_files.h"

namespace tqlog {
namespace {

using test::TempDir;

bool OnWindows() { return platform::PathSeparator() == '\\'; }

// Each place sets another sink, and a key the others leave at its default,
// so the manager shows which file it read and that it read no other.
const char kEnvironmentFile[] = "[global]\ndefault_appender=1\n";
const char kLibraryFile[] = "[global]\ndefault_appender=2\nasyncmode=1\n";
const char kSystemFile[] = "[global]\ndefault_appender=3\ndefault_loglevel=4\n";

TEST(ConfigSearch, FirstExistingPlaceIsTheOnlyOneRead) {
    const struct {
        const char* what;
        bool environmentSet;
        bool environmentExists;
        bool libraryExists;
        bool systemExists;
        int appender;  // 0: no file read, every default
    } cases[] = {
        {"all three", true, true, true, true, 1},
        {"variable unset", false, false, true, true, 2},
        {"variable names a missing file", true, false, true, true, 2},
        {"only the system file", true, false, false, true, 3},
        {"variable and system file", true, true, false, true, 1},
        {"none", true, false, false, false, 0},
    };
    for (const auto& c : cases) {
        TempDir environmentDir, libraryDir, systemDir;
        std::string environmentPath = environmentDir.File("custom.ini");
        std::string systemPath = systemDir.File(kConfigFileName);
        if (c.environmentExists) test::WriteFile(environmentPath, kEnvironmentFile);
        if (c.libraryExists) test::WriteFile(libraryDir.File(kConfigFileName), kLibraryFile);
        if (c.systemExists) test::WriteFile(systemPath, kSystemFile);

        std::string chosen = FirstExistingFile(
            ConfigCandidates(c.environmentSet ? environmentPath : std::string(),
                             libraryDir.Path() + platform::PathSeparator(), systemPath));
        CTQLOGManagerImp manager(chosen);
        EXPECT_EQ(manager.AppenderType(), c.appender) << c.what;
        EXPECT_EQ(manager.AsyncMode(), c.appender == 2) << c.what;
        EXPECT_EQ(manager.DefaultLogLevel(), c.appender == 3 ? 4 : 2) << c.what;
    }
}

TEST(ConfigSearch, DirectoryIsNoConfigurationFile) {
    TempDir dir;
    test::WriteFile(dir.File("second.ini"), kEnvironmentFile);
    EXPECT_EQ(FirstExistingFile({dir.Path(), dir.File("second.ini")}), dir.File("second.ini"));
    EXPECT_EQ(FirstExistingFile({dir.Path(), dir.File("missing.ini")}), "");
}

TEST(ConfigSearch, PlacesInOrder) {
    EXPECT_EQ(ConfigCandidates("/run/a.ini", "/opt/lib/", "/etc/tqlog/TQLogConf.ini"),
              (std::vector<std::string>{"/run/a.ini", "/opt/lib/TQLogConf.ini",
                                        "/etc/tqlog/TQLogConf.ini"}));
    // No variable, no library folder (the bare name, relative to the current
    // directory), no machine-wide file.
    EXPECT_EQ(ConfigCandidates("", "", ""), (std::vector<std::string>{"TQLogConf.ini"}));
    EXPECT_EQ(SystemConfigPath(), OnWindows() ? "" : "/etc/tqlog/TQLogConf.ini");
}

// args: the appender type the file named by TQLOG_CONF sets.
TQLOG_CHILD_ROLE(config_from_environment) {
    CTQLOGManagerImp manager;
    CHILD_CHECK(manager.AppenderType() == std::stoi(args.at(0)));
    return 0;
}

TEST(ConfigSearch, DefaultManagerReadsTheFileNamedByTheVariable) {
    if (OnWindows()) GTEST_SKIP() << "sets the variable through /usr/bin/env";
    TempDir dir;
    test::WriteFile(dir.File("from_env.ini"), "[global]\ndefault_appender=3\n");
    test::ChildProcess child;
    ASSERT_TRUE(child.StartProgram("/usr/bin/env",
                                   {"TQLOG_CONF=" + dir.File("from_env.ini"), test::SelfPath(),
                                    "--tqlog-child", "config_from_environment", "3"},
                                   dir.File("child.log")));
    EXPECT_EQ(child.Wait(), 0) << test::ReadFile(dir.File("child.log"));
}

// The same with raised rights: a set-user-ID copy of this binary, started by
// an unprivileged user, must not let that user's TQLOG_CONF steer it.
// args: the appender type the file named by TQLOG_CONF sets.
TQLOG_CHILD_ROLE(config_ignoring_environment) {
    CTQLOGManagerImp manager;
    CHILD_CHECK(manager.AppenderType() != std::stoi(args.at(0)));
    return 0;
}

TEST(ConfigSearch, SetUserIdProgramIgnoresTheVariable) {
    if (OnWindows()) GTEST_SKIP() << "Windows has no set-user-ID programs";
    TempDir dir;
    test::WriteFile(dir.File("from_env.ini"), "[global]\ndefault_appender=3\n");
    // Exit code 77: not root, or no setpriv to drop to an unprivileged user.
    const std::string script =
        "[ \"$(id -u)\" = 0 ] && command -v setpriv >/dev/null || exit 77\n"
        "cp \"$1\" \"$2/setuid_copy\" && chmod 4755 \"$2/setuid_copy\" || exit 1\n"
        // LeakSanitizer cannot inspect a set-user-ID process.
        "exec env TQLOG_CONF=\"$2/from_env.ini\" ASAN_OPTIONS=detect_leaks=0 \\\n"
        "  setpriv --reuid=65534 --regid=65534 --clear-groups \\\n"
        "  \"$2/setuid_copy\" --tqlog-child config_ignoring_environment 3\n";
    test::ChildProcess child;
    ASSERT_TRUE(child.StartProgram("/bin/sh", {"-c", script, "sh", test::SelfPath(), dir.Path()},
                                   dir.File("child.log")));
    int status = child.Wait();
    if (status == 77) GTEST_SKIP() << "needs root and setpriv";
    EXPECT_EQ(status, 0) << test::ReadFile(dir.File("child.log"));
}

}  // namespace
}  // namespace tqlog

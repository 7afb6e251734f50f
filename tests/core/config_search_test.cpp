// Where the configuration file is found: the TQLOG_CONF path, then beside the
// library, then the machine-wide file; the first regular file that can be
// read is the only one read, and every other place is passed over with its
// reason. Real files in temporary directories stand in for the three places.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "core/config_schema.h"
#include "core/config_search.h"
#include "core/manager.h"
#include "platform/process.h"
#include "support/child_process.h"
#include "support/test_files.h"

namespace tqlog {
namespace {

using platform::FileRefusal;
using test::TempDir;

bool OnWindows() { return platform::PathSeparator() == '\\'; }

bool RunsAsRoot() {
#ifdef _WIN32
    return false;
#else
    return geteuid() == 0;
#endif
}

// Each place sets another sink, so the parse shows which file was read.
const char kEnvironmentFile[] = "[global]\ndefault_appender=1\n";
const char kLibraryFile[] = "[global]\ndefault_appender=2\nasyncmode=1\n";
const char kSystemFile[] = "[global]\ndefault_appender=3\ndefault_loglevel=4\n";

// What TQLOG_CONF names.
enum class Named { kUnset, kFile, kMissing, kDirectory, kFifo, kUnreadable };

TEST(ConfigSearch, FirstReadableRegularFileIsTheOnlyOneRead) {
    const struct {
        const char* what;
        Named environment;
        bool libraryExists;
        bool systemExists;
        int appender;  // 0: no file read, every default
        ConfigStep::Outcome environmentOutcome;
        FileRefusal environmentRefusal;
    } cases[] = {
        {"all three", Named::kFile, true, true, 1, ConfigStep::kRead, FileRefusal::kNone},
        {"variable unset", Named::kUnset, true, true, 2, ConfigStep::kNotSet, FileRefusal::kNone},
        {"variable names a missing file", Named::kMissing, true, true, 2, ConfigStep::kPassedOver,
         FileRefusal::kMissing},
        {"variable names a directory", Named::kDirectory, true, true, 2, ConfigStep::kPassedOver,
         FileRefusal::kDirectory},
        {"variable names a FIFO", Named::kFifo, true, false, 2, ConfigStep::kPassedOver,
         FileRefusal::kNotRegular},
        {"variable names a file it may not read", Named::kUnreadable, false, true, 3,
         ConfigStep::kPassedOver, FileRefusal::kDenied},
        {"only the system file", Named::kMissing, false, true, 3, ConfigStep::kPassedOver,
         FileRefusal::kMissing},
        {"none", Named::kDirectory, false, false, 0, ConfigStep::kPassedOver, FileRefusal::kDirectory},
    };
    for (const auto& c : cases) {
        if (OnWindows() && (c.environment == Named::kFifo || c.environment == Named::kUnreadable)) continue;
        // Root reads every file, whatever its mode.
        if (c.environment == Named::kUnreadable && RunsAsRoot()) continue;
        TempDir environmentDir, libraryDir, systemDir;
        std::string environmentPath = environmentDir.File("custom.ini");
        std::string systemPath = systemDir.File(kConfigFileName);
        switch (c.environment) {
        case Named::kUnset:
            environmentPath.clear();
            break;
        case Named::kFile:
            test::WriteFile(environmentPath, kEnvironmentFile);
            break;
        case Named::kMissing:
            break;
        case Named::kDirectory:
            environmentPath = environmentDir.Path();
            break;
        case Named::kFifo:
#ifndef _WIN32
            ASSERT_EQ(mkfifo(environmentPath.c_str(), 0600), 0);
#endif
            break;
        case Named::kUnreadable:
            test::WriteFile(environmentPath, kEnvironmentFile);
#ifndef _WIN32
            ASSERT_EQ(chmod(environmentPath.c_str(), 0), 0);
#endif
            break;
        }
        if (c.libraryExists) test::WriteFile(libraryDir.File(kConfigFileName), kLibraryFile);
        if (c.systemExists) test::WriteFile(systemPath, kSystemFile);

        ConfigSearch search = SearchConfiguration(
            environmentPath, libraryDir.Path() + platform::PathSeparator(), systemPath);
        ASSERT_EQ(search.steps.size(), 3u) << c.what;
        EXPECT_EQ(search.steps[0].outcome, c.environmentOutcome) << c.what;
        EXPECT_EQ(search.steps[0].refusal, c.environmentRefusal) << c.what;
        // Each place after the one read is not looked at; a missing one
        // before it is passed over as missing.
        const std::string expectedPath = c.appender == 1   ? environmentPath
                                         : c.appender == 2 ? libraryDir.File(kConfigFileName)
                                         : c.appender == 3 ? systemPath
                                                           : std::string();
        EXPECT_EQ(search.path, expectedPath) << c.what;
        EXPECT_EQ(search.steps[1].outcome, c.appender == 1   ? ConfigStep::kNotTried
                                           : c.appender == 2 ? ConfigStep::kRead
                                                             : ConfigStep::kPassedOver)
            << c.what;
        EXPECT_EQ(search.steps[2].outcome, c.appender == 3 ? ConfigStep::kRead
                                           : c.appender == 0 ? ConfigStep::kPassedOver
                                                             : ConfigStep::kNotTried)
            << c.what;

        Configuration config = ParseConfiguration(search.text, "host");
        EXPECT_EQ(config.appenderType, c.appender) << c.what;
        EXPECT_EQ(config.asyncMode, c.appender == 2) << c.what;
        EXPECT_EQ(config.defaultLogLevel, c.appender == 3 ? 4 : 2) << c.what;
    }
}

TEST(ConfigSearch, PlacesInOrder) {
    ConfigSearch search = SearchConfiguration("/run/a.ini", "/opt/lib/", "/etc/tqlog/TQLogConf.ini");
    ASSERT_EQ(search.steps.size(), 3u);
    EXPECT_EQ(search.steps[0].path, "/run/a.ini");
    EXPECT_EQ(search.steps[0].place, ConfigPlace::kEnvironment);
    EXPECT_EQ(search.steps[1].path, "/opt/lib/TQLogConf.ini");
    EXPECT_EQ(search.steps[1].place, ConfigPlace::kLibraryDir);
    EXPECT_EQ(search.steps[2].path, "/etc/tqlog/TQLogConf.ini");
    EXPECT_EQ(search.steps[2].place, ConfigPlace::kSystem);
    // No variable, no library folder (the bare name, relative to the current
    // directory), no machine-wide file.
    search = SearchConfiguration("", "", "");
    ASSERT_EQ(search.steps.size(), 2u);
    EXPECT_EQ(search.steps[0].outcome, ConfigStep::kNotSet);
    EXPECT_EQ(search.steps[1].path, "TQLogConf.ini");
    EXPECT_EQ(SystemConfigPath(), OnWindows() ? "" : "/etc/tqlog/TQLogConf.ini");
}

TEST(ConfigSearch, FileLargerThanAMegabyteIsPassedOver) {
    TempDir dir;
    test::WriteFile(dir.File("big.ini"), "[global]\ndefault_appender=1\n" + std::string(kMaxConfigFileSize, ';'));
    std::string text;
    FileRefusal refusal = FileRefusal::kNone;
    EXPECT_FALSE(ReadConfigFile(dir.File("big.ini"), &text, &refusal));
    EXPECT_EQ(refusal, FileRefusal::kTooLarge);
    EXPECT_TRUE(text.empty());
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

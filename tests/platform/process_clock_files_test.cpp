#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <ctime>

#include "platform/clock.h"
#include "platform/environment.h"
#include "platform/filesystem.h"
#include "platform/process.h"
#include "support/child_process.h"
#include "support/test_files.h"

namespace tqlog {
namespace {

using test::ChildProcess;
using test::TempDir;

TEST(Process, FilePathsNameTheRunningBinary) {
    const std::string self = test::SelfPath();
    ASSERT_FALSE(self.empty());
    EXPECT_EQ(platform::ExecutableFilePath(), self);
    // The tests link the library statically, so its module is the executable.
    EXPECT_EQ(platform::LibraryFilePath(), self);
}

// Waits until the file named by args[0] says "go".
TQLOG_CHILD_ROLE(idle_until_go) {
    return test::WaitForFileContent(args.at(0), "go") ? 0 : 3;
}

TEST(Process, ExistenceAndSessionOfAnotherProcessEndWithIt) {
    TempDir dir;
    ChildProcess child;
    ASSERT_TRUE(child.StartRole("idle_until_go", {dir.File("go")}));
    const std::uint32_t pid = child.Pid();
    EXPECT_TRUE(platform::ProcessExists(pid));
    EXPECT_TRUE(platform::ProcessExists(platform::CurrentProcessId()));
    // A child starts in its parent's session.
    EXPECT_EQ(platform::SessionIdOf(pid), platform::SessionIdOf(platform::CurrentProcessId()));

    test::WriteFile(dir.File("go"), "go");
    ASSERT_EQ(child.Wait(), 0);
    EXPECT_FALSE(platform::ProcessExists(pid));
    EXPECT_EQ(platform::SessionIdOf(pid), 0u);
    EXPECT_FALSE(platform::ProcessExists(0));
}

TEST(Clock, SystemTimeTicksCountFrom1601) {
    using namespace std::chrono;
    const std::int64_t kTicks1601To1970 = 116444736000000000LL;
    const std::int64_t before = duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
    const std::uint64_t ticks = platform::SystemTimeTicks();
    const std::int64_t after = duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
    const std::int64_t micros = (static_cast<std::int64_t>(ticks) - kTicks1601To1970) / 10;
    // The same clock read between two other readings of it (a coarse clock
    // may lag by one of its own steps).
    EXPECT_GE(micros, before - 20000);
    EXPECT_LE(micros, after + 20000);
}

TEST(Clock, LocalTimeMatchesTheRuntimeConversionAndReachesPast2038) {
    const std::int64_t seconds = 1700000000;
    std::tm converted{};
    ASSERT_TRUE(platform::ToLocalTime(seconds, &converted));
    std::time_t value = static_cast<std::time_t>(seconds);
    const std::tm* expected = std::localtime(&value);
    ASSERT_NE(expected, nullptr);
    EXPECT_EQ(converted.tm_year, expected->tm_year);
    EXPECT_EQ(converted.tm_yday, expected->tm_yday);
    EXPECT_EQ(converted.tm_hour, expected->tm_hour);
    EXPECT_EQ(converted.tm_min, expected->tm_min);
    EXPECT_EQ(converted.tm_sec, expected->tm_sec);

    // 2100-01-01 00:00:00 UTC: the last day of 2099 or the first of 2100 in
    // any time zone, far beyond what 32 bits of seconds hold.
    std::tm far{};
    ASSERT_TRUE(platform::ToLocalTime(4102444800LL, &far));
    EXPECT_TRUE((far.tm_year == 199 && far.tm_yday == 364) || (far.tm_year == 200 && far.tm_yday == 0))
        << far.tm_year << " " << far.tm_yday;
}

TEST(Environment, ValuesAsTheRuntimeSeesThem) {
    // This test runs without raised rights, so nothing is hidden from it.
    const char* path = std::getenv("PATH");
    ASSERT_NE(path, nullptr);
    EXPECT_EQ(platform::SecureEnvironmentValue("PATH"), path);
    EXPECT_EQ(platform::SecureEnvironmentValue("TQLOG_TEST_NEVER_SET_42"), "");
    EXPECT_EQ(platform::SecureEnvironmentValue(nullptr), "");
}

TEST(Filesystem, FileAndDirectoryTestsAndCreation) {
    TempDir dir;
    test::WriteFile(dir.File("file"), "x");
    const std::string fresh = dir.File("fresh");

    EXPECT_TRUE(platform::IsDirectory(dir.Path().c_str()));
    EXPECT_FALSE(platform::IsDirectory(dir.File("file").c_str()));
    EXPECT_FALSE(platform::IsDirectory(dir.File("missing").c_str()));
    EXPECT_TRUE(platform::IsFile(dir.File("file").c_str()));
    EXPECT_FALSE(platform::IsFile(dir.Path().c_str()));
    EXPECT_FALSE(platform::IsFile(dir.File("missing").c_str()));
    EXPECT_FALSE(platform::IsFile(""));

    EXPECT_TRUE(platform::MakeDirectory(fresh.c_str()));
    EXPECT_TRUE(platform::IsDirectory(fresh.c_str()));
    EXPECT_FALSE(platform::MakeDirectory(fresh.c_str()));            // exists already
    EXPECT_FALSE(platform::MakeDirectory(dir.File("file").c_str()));  // a file is in the way
    EXPECT_FALSE(platform::MakeDirectory(dir.File("missing/below").c_str()));  // no parent
}

}  // namespace
}  // namespace tqlog

/*
 * Checks the time, process id and path helpers against fixed inputs and against the running
 * process. The clock tests route GetTimeOfDay through a function that returns a global tick count,
 * so a test picks the instant by setting that global, and the fixture resets the source
 * afterwards. The other tests need no setup.
 */
#include <gtest/gtest.h>

#include "platform/process.h"
#include "util/paths.h"
#include "util/process_id.h"
#include "util/time_value.h"

namespace tqlog {
namespace {

std::uint64_t g_ticks = 0;
std::uint64_t FixedClock() { return g_ticks; }

class ControlledClock : public ::testing::Test {
protected:
    // Runs after a failed ASSERT as well, so later tests don't inherit the fixed clock.
    void TearDown() override { SetClockSourceForTesting(nullptr); }
};

TEST_F(ControlledClock, TimeOfDaySplitsTicksIntoSecondsAndMicroseconds) {
    SetClockSourceForTesting(&FixedClock);
    // At 100 ns a tick, the remainder after 123456 s is 7891239 ticks, and dividing by ten drops
    // the last digit: 789123 us.
    g_ticks = kTicksTo1970 + 1234567891239ull;  // 123456.7891239 s
    TimeValue value = {-1, -1};
    ASSERT_EQ(GetTimeOfDay(&value), 0);
    EXPECT_EQ(value.tv_sec, 123456);
    EXPECT_EQ(value.tv_usec, 789123);

    g_ticks = kTicksTo1970 - 1;  // before 1970: the pair stays untouched
    EXPECT_EQ(GetTimeOfDay(&value), -1);
    EXPECT_EQ(value.tv_sec, 123456);
    EXPECT_EQ(GetTimeOfDay(nullptr), -1);
}

TEST(SystemClock, TimeOfDayIsAfter2020) {
    TimeValue value = {0, 0};
    ASSERT_EQ(GetTimeOfDay(&value), 0);
    EXPECT_GT(value.tv_sec, 1577836800);
    EXPECT_LT(value.tv_usec, 1000000);
}

TEST(ProcessIdString, AtLeastSixDigitsNeverCut) {
    EXPECT_EQ(FormatProcessId(4711), "004711");
    EXPECT_EQ(FormatProcessId(1234567), "1234567");
    EXPECT_EQ(GetProcessIdString(), FormatProcessId(static_cast<int>(platform::CurrentProcessId())));
}

TEST(Paths, DirectoryAndNameParts) {
    const char sep = platform::PathSeparator();
    // Built from the platform's own separator, so the same expectations hold wherever the test
    // runs.
    const std::string dir = std::string(1, sep) + "apps" + sep;
    EXPECT_EQ(DirectoryPartOf(dir + "host.exe"), dir);
    EXPECT_EQ(DirectoryPartOf("host.exe"), "");
    EXPECT_EQ(DirectoryPartOf(std::string(1, sep) + "host"), "");  // only the first character
    EXPECT_EQ(BaseNameWithoutExtension(dir + "host.exe"), "host");
    EXPECT_EQ(BaseNameWithoutExtension(dir + "my.host.exe"), "my.host");
    EXPECT_EQ(BaseNameWithoutExtension(dir + "host"), "host");
    EXPECT_EQ(FileNameAfterLastSeparator(dir + "host.exe"), "host.exe");
    EXPECT_EQ(FileNameAfterLastSeparator("host.exe"), "");
}

TEST(Paths, ExecutableAndModuleOfThisProcess) {
    // Linked statically, the library's own module is this test binary.
    EXPECT_EQ(GetExeName(), "tqlog_util_tests");
    EXPECT_FALSE(GetModuleDir().empty());
    EXPECT_EQ(GetModuleDir().back(), platform::PathSeparator());
}

}  // namespace
}  // namespace tqlog

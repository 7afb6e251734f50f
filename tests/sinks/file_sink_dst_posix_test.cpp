// The night daylight saving time ends in Berlin, 02:00 to 03:00 comes twice.
// A host under Debian's libfaketime writes at the first 02:30:00 (CEST) and
// then at the second (CET), an hour later: the local names its size rolls
// make then repeat those of the hour before, and yet every record must be in
// a file of its own run of records, none appended to a file of the first
// hour.
#ifndef _WIN32

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "core/manager.h"
#include "sinks/sink_fixtures.h"
#include "support/child_process.h"
#include "support/test_files.h"

namespace tqlog {
namespace {

using test::ChildProcess;
using test::TempDir;

const char* const kFaketimeLibraries[] = {
    "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1",
    "/usr/lib/i386-linux-gnu/faketime/libfaketime.so.1",
    "/usr/lib/aarch64-linux-gnu/faketime/libfaketime.so.1",
};
// 2025-10-26 00:30:00 UTC, the first 02:30 of that night in Berlin.
constexpr long long kFirstHalfPast = 1761438600;
constexpr int kFirstRun = 10000;   // three files of 1 MB
constexpr int kSecondRun = 5000;   // two more
const std::string kText(200, 'z');

// libfaketime reads the time it shows from this file at every call: seconds
// since 1970, the clock standing still there.
bool WriteClock(const std::string& file, long long seconds) {
    std::FILE* out = std::fopen(file.c_str(), "w");
    if (out == nullptr) return false;
    std::fprintf(out, "%lld\n", seconds);
    return std::fclose(out) == 0;
}

// args: ini, libfaketime's time file. The records of the first hour fill two
// files of 1 MB and start a third; those of the second hour fill that one
// and start a fourth.
TQLOG_CHILD_ROLE(dst_host) {
    auto host = std::make_unique<CTQLOGManagerImp>(args.at(0));
    host->InitAppender();
    std::tm local{};
    std::time_t now = std::time(nullptr);
    CHILD_CHECK(now == kFirstHalfPast && localtime_r(&now, &local) != nullptr && local.tm_isdst > 0);
    int n = 0;
    for (; n < kFirstRun; ++n) host->Log(0, 2, "f", 1, "%s n=%06d\n", kText.c_str(), n);
    CHILD_CHECK(WriteClock(args.at(1), kFirstHalfPast + 3600));
    now = std::time(nullptr);
    CHILD_CHECK(localtime_r(&now, &local) != nullptr && local.tm_isdst == 0 && local.tm_hour == 2 &&
                local.tm_min == 30 && local.tm_sec == 0);
    for (; n < kFirstRun + kSecondRun; ++n) host->Log(0, 2, "f", 1, "%s n=%06d\n", kText.c_str(), n);
    return 0;
}

TEST(FileSinkDaylightSaving, TheRepeatedHourNeverSharesAFile) {
    const char* library = nullptr;
    for (const char* candidate : kFaketimeLibraries) {
        if (access(candidate, R_OK) == 0) library = candidate;
    }
    if (library == nullptr) GTEST_SKIP() << "libfaketime (Debian's faketime) is not installed";
    if (access("/usr/share/zoneinfo/Europe/Berlin", R_OK) != 0) GTEST_SKIP() << "no time zone data";

    TempDir dir;
    const std::string logs = dir.File("logs");
    const std::string ini = test::WriteConfig(dir.File("TQLogConf.ini"), 3, false, logs,
                                              "logfile_max_size = 1\nmax_file_history = 0\n");
    const std::string clock = dir.File("faketime");
    ASSERT_TRUE(WriteClock(clock, kFirstHalfPast));
    const char* asan = std::getenv("ASAN_OPTIONS");
    ChildProcess child;
    // The preloaded library comes before a sanitizer's runtime. Timed waits
    // keep the real monotonic clock.
    ASSERT_TRUE(child.StartProgram(
        "/usr/bin/env",
        {"TZ=Europe/Berlin", std::string("LD_PRELOAD=") + library, "FAKETIME_TIMESTAMP_FILE=" + clock,
         "FAKETIME_FMT=%s", "FAKETIME_NO_CACHE=1", "FAKETIME_DONT_FAKE_MONOTONIC=1",
         std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":verify_asan_link_order=0", test::SelfPath(),
         "--tqlog-child", "dst_host", ini, clock},
        dir.File("child.log")));
    ASSERT_EQ(child.Wait(), 0) << test::ReadFile(dir.File("child.log"));

    // Four files, the fourth under the first name no file of the first hour
    // had; each one unbroken run of records.
    std::vector<std::string> files = test::ListFiles(logs);
    ASSERT_EQ(files.size(), 4u);
    EXPECT_NE(files[3].find("_1026023003.log"), std::string::npos) << files[3];
    int next = 0;
    for (const std::string& name : files) {
        std::vector<std::string> lines = test::SplitLines(test::ReadFile(logs + "/" + name));
        ASSERT_FALSE(lines.empty()) << name;
        for (const std::string& line : lines) {
            std::string::size_type at = line.find(" n=");
            ASSERT_NE(at, std::string::npos) << name << ": " << line;
            ASSERT_EQ(std::atoi(line.c_str() + at + 3), next) << name;
            ++next;
        }
    }
    EXPECT_EQ(next, kFirstRun + kSecondRun);
}

}  // namespace
}  // namespace tqlog

#endif

// Which names are the library's log files, and which of them go first.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sinks/log_retention.h"

namespace tqlog {
namespace {

TEST(LogRetention, OnlyTheLibrarysNamesCount) {
    const struct {
        const char* name;
        bool any;
        bool host;  // of the executable "host.exe"
    } cases[] = {
        {"host.exe_004711_0314150926.log", true, true},
        {"host.exe_1234567_0314150926.log", true, true},   // a longer process id
        {"my_host_004711_0314150926.log", true, false},     // '_' inside a name
        {"host.exe_04711_0314150926.log", false, false},    // five digits
        {"host.exe_004711_031415092.log", false, false},    // nine digits
        {"host.exe_004711_0314150926.log.1", false, false},
        {"host.exe_004711_0314150926.txt", false, false},
        {"host.exe_004711_03141509x6.log", false, false},
        {"_004711_0314150926.log", false, false},           // no executable
        {"004711_0314150926.log", false, false},
        {"xhost.exe_004711_0314150926.log", true, false},
        {"notes.log", false, false},
        {"", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsLogFileName(c.name), c.any) << c.name;
        EXPECT_EQ(IsLogFileName(c.name, "host.exe"), c.host) << c.name;
    }
}

platform::LogDirEntry File(const std::string& name, std::int64_t modified, std::uint64_t size = 10) {
    platform::LogDirEntry entry;
    entry.name = name;
    entry.modified = modified;
    entry.size = size;
    return entry;
}

TEST(LogRetention, OldestGoFirstAndTheCurrentFileNever) {
    // Out of order on purpose; equal times fall back to the name.
    std::vector<platform::LogDirEntry> files = {
        File("host_000002_0101000003.log", 30),
        File("host_000001_0101000001.log", 10),
        File("other_000009_0101000000.log", 5, 100),
        File("host_000002_0101000002.log", 10),
        File("readme.txt", 1, 1000),
        File("host_000002_0101000004.log", 40),
    };
    const std::string current = "host_000002_0101000004.log";
    RetentionLimits limits;

    limits.maxFiles = 2;
    EXPECT_EQ(FilesToRemove(files, "host", current, limits),
              (std::vector<std::string>{"host_000001_0101000001.log", "host_000002_0101000002.log"}));
    // The current file is the oldest of all: kept, the others go.
    limits.maxFiles = 1;
    EXPECT_EQ(FilesToRemove(files, "host", "host_000001_0101000001.log", limits),
              (std::vector<std::string>{"host_000002_0101000002.log", "host_000002_0101000003.log",
                                        "host_000002_0101000004.log"}));

    // The size counts every executable's files and no other file: 140
    // bytes, of which 35 may stay.
    limits.maxFiles = 0;
    limits.maxBytes = 35;
    EXPECT_EQ(FilesToRemove(files, "host", current, limits),
              (std::vector<std::string>{"other_000009_0101000000.log", "host_000001_0101000001.log"}));
    // Both limits, and neither.
    limits.maxFiles = 3;
    limits.maxBytes = 25;
    EXPECT_EQ(FilesToRemove(files, "host", current, limits),
              (std::vector<std::string>{"host_000001_0101000001.log", "other_000009_0101000000.log",
                                        "host_000002_0101000002.log"}));
    limits.maxFiles = -1;
    limits.maxBytes = 0;
    EXPECT_TRUE(FilesToRemove(files, "host", current, limits).empty());
}

}  // namespace
}  // namespace tqlog

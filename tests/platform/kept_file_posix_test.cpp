// Whether the name of a kept log file still names it, told by the watch of
// the directory and by a look at the entry, for each change another program
// may make between two records.
#ifndef _WIN32

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/kept_file.h"
#include "platform/log_dir.h"
#include "support/test_files.h"

namespace tqlog {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

struct Change {
    const char* what;
    std::function<void(const std::string& dir)> make;
    // Whether the name still names the file afterwards, by the watch and by
    // a look (root may still write a read-only file, so a look lets it be).
    bool byWatch;
    bool byLook;
};

const Change kChanges[] = {
    {"nothing", [](const std::string&) {}, true, true},
    {"another file renamed and deleted",
     [](const std::string& dir) {
         test::WriteFile(dir + "/other.log", "x");
         fs::rename(dir + "/other.log", dir + "/other.log.1");
         fs::remove(dir + "/other.log.1");
     },
     true, true},
    {"renamed away", [](const std::string& dir) { fs::rename(dir + "/a.log", dir + "/a.log.1"); }, false,
     false},
    {"renamed away and created anew",
     [](const std::string& dir) {
         fs::rename(dir + "/a.log", dir + "/a.log.1");
         test::WriteFile(dir + "/a.log", "");
     },
     false, false},
    {"deleted", [](const std::string& dir) { fs::remove(dir + "/a.log"); }, false, false},
    {"another file renamed over it",
     [](const std::string& dir) {
         test::WriteFile(dir + "/b.log", "b");
         fs::rename(dir + "/b.log", dir + "/a.log");
     },
     false, false},
    {"a second link elsewhere",
     [](const std::string& dir) { fs::create_hard_link(dir + "/a.log", dir + "/c.log"); }, true, true},
    {"made read-only", [](const std::string& dir) { chmod((dir + "/a.log").c_str(), 0400); }, false,
     geteuid() == 0},
};

TEST(KeptFile, ChangesOfTheNameAreToldByTheWatchAndByALook) {
    for (bool watched : {false, true}) {
        for (const Change& change : kChanges) {
            SCOPED_TRACE(std::string(watched ? "watch: " : "look: ") + change.what);
            TempDir temp;
            const std::string dir = temp.File("logs");
            fs::create_directory(dir);
            platform::DirHandle handle = platform::OpenLogDirectory(dir);
            ASSERT_NE(handle, platform::kNoDir);
            platform::NameWatch watch = watched ? platform::WatchLogDirectory(handle) : platform::kNoWatch;
            if (watched && watch == platform::kNoWatch) {
                platform::CloseLogDirectory(handle);
                GTEST_SKIP() << "looked only: no inotify watch on the file system of " << dir;
            }
            platform::LogFileOpen status = platform::LogFileOpen::kFailed;
            platform::FileHandle file = platform::OpenLogFile(handle, "a.log", true, -1, &status);
            ASSERT_EQ(status, platform::LogFileOpen::kOpened);

            EXPECT_TRUE(platform::StillNamesLogFile(handle, &watch, "a.log", file));
            change.make(dir);
            const bool expected = watched ? change.byWatch : change.byLook;
            EXPECT_EQ(platform::StillNamesLogFile(handle, &watch, "a.log", file), expected);
            if (expected) {
                EXPECT_TRUE(platform::StillNamesLogFile(handle, &watch, "a.log", file));
            }
            EXPECT_EQ(watch != platform::kNoWatch, watched);

            platform::CloseFile(file);
            platform::CloseNameWatch(watch);
            platform::CloseLogDirectory(handle);
        }
    }
}

}  // namespace
}  // namespace tqlog

#endif

// Whether the name of a kept log file still names it, told by the watch of
// the file and by a look at the entry, for each change another program may
// make between two records.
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
    // Whether the name still names the file afterwards (root may still
    // write a read-only file, so it lets it be). A watch that missed the
    // change would say true where this says false.
    bool stillNamed;
};

const Change kChanges[] = {
    {"nothing", [](const std::string&) {}, true},
    {"a line written to it", [](const std::string& dir) { test::WriteFile(dir + "/a.log", "line\n"); }, true},
    {"another file renamed and deleted",
     [](const std::string& dir) {
         test::WriteFile(dir + "/other.log", "x");
         fs::rename(dir + "/other.log", dir + "/other.log.1");
         fs::remove(dir + "/other.log.1");
     },
     true},
    {"renamed away", [](const std::string& dir) { fs::rename(dir + "/a.log", dir + "/a.log.1"); }, false},
    {"renamed away and created anew",
     [](const std::string& dir) {
         fs::rename(dir + "/a.log", dir + "/a.log.1");
         test::WriteFile(dir + "/a.log", "");
     },
     false},
    {"deleted", [](const std::string& dir) { fs::remove(dir + "/a.log"); }, false},
    {"another file renamed over it",
     [](const std::string& dir) {
         test::WriteFile(dir + "/b.log", "b");
         fs::rename(dir + "/b.log", dir + "/a.log");
     },
     false},
    {"a second link elsewhere",
     [](const std::string& dir) { fs::create_hard_link(dir + "/a.log", dir + "/c.log"); }, true},
    {"made read-only", [](const std::string& dir) { chmod((dir + "/a.log").c_str(), 0400); }, geteuid() == 0},
};

// A log directory with a.log opened in it, and the watch the sink would make.
struct HeldFile {
    TempDir temp;
    std::string dir = temp.File("logs");
    platform::DirHandle handle = platform::kNoDir;
    platform::NameWatch watch;

    explicit HeldFile(bool watched) {
        fs::create_directory(dir);
        handle = platform::OpenLogDirectory(dir);
        if (watched) watch = platform::WatchLogFiles(handle);
    }
    ~HeldFile() {
        platform::CloseNameWatch(&watch);
        platform::CloseLogDirectory(handle);
    }
    platform::FileHandle Open(const char* name) const {
        platform::LogFileOpen status = platform::LogFileOpen::kFailed;
        platform::FileHandle file = platform::OpenLogFile(handle, name, true, -1, &status);
        EXPECT_EQ(status, platform::LogFileOpen::kOpened);
        return file;
    }
};

TEST(KeptFile, ChangesOfTheNameAreToldByTheWatchAndByALook) {
    for (bool watched : {false, true}) {
        for (const Change& change : kChanges) {
            SCOPED_TRACE(std::string(watched ? "watch: " : "look: ") + change.what);
            HeldFile held(watched);
            ASSERT_NE(held.handle, platform::kNoDir);
            if (watched && !platform::Watching(held.watch)) {
                GTEST_SKIP() << "looked only: no inotify watch on the file system of " << held.dir;
            }
            platform::FileHandle file = held.Open("a.log");
            ASSERT_TRUE(platform::WatchHeldFile(&held.watch, held.handle, "a.log", file));

            EXPECT_TRUE(platform::StillNamesLogFile(held.handle, &held.watch, "a.log", file));
            change.make(held.dir);
            EXPECT_EQ(platform::StillNamesLogFile(held.handle, &held.watch, "a.log", file), change.stillNamed);
            if (change.stillNamed) {
                EXPECT_TRUE(platform::StillNamesLogFile(held.handle, &held.watch, "a.log", file));
            }
            EXPECT_EQ(platform::Watching(held.watch), watched);
            platform::CloseFile(file);
        }
    }
}

// A change between the open and the watch is found by the watch's first
// look; a change to a file held before is no change to the one held now.
TEST(KeptFile, TheWatchFollowsTheFileHeld) {
    HeldFile held(true);
    if (!platform::Watching(held.watch)) GTEST_SKIP() << "no inotify watch on the file system of " << held.dir;
    platform::FileHandle first = held.Open("a.log");
    fs::rename(held.dir + "/a.log", held.dir + "/a.log.1");
    EXPECT_FALSE(platform::WatchHeldFile(&held.watch, held.handle, "a.log", first));

    platform::FileHandle second = held.Open("b.log");
    ASSERT_TRUE(platform::WatchHeldFile(&held.watch, held.handle, "b.log", second));
    fs::rename(held.dir + "/a.log.1", held.dir + "/a.log.2");
    platform::CloseFile(first);
    EXPECT_TRUE(platform::StillNamesLogFile(held.handle, &held.watch, "b.log", second));
    fs::remove(held.dir + "/b.log");
    EXPECT_FALSE(platform::StillNamesLogFile(held.handle, &held.watch, "b.log", second));
    EXPECT_TRUE(platform::Watching(held.watch));
    platform::CloseFile(second);
}

}  // namespace
}  // namespace tqlog

#endif

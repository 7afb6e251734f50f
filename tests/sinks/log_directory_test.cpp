// Creating the log directory with its missing parents.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "sinks/log_directory.h"
#include "support/test_files.h"

namespace tqlog {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Every backslash becomes a slash, and a slash is appended unless the path is empty or already
// ends in one. Doubled separators are kept, not merged.
TEST(LogDirectory, NormalizeDirectoryPath) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"", ""},
        {"c:\\logs\\app", "c:/logs/app/"},
        {"c:\\logs\\app\\", "c:/logs/app/"},
        {"c:\\logs/app\\today", "c:/logs/app/today/"},
        {"/var/log/app", "/var/log/app/"},
        {"/", "/"},
        {"a", "a/"},
        {"c:\\logs\\\\app", "c:/logs//app/"},
    };
    for (const Case& c : cases) {
        // The path is rewritten in place, so each case works on its own copy.
        std::string path = c.in;
        NormalizeDirectoryPath(path);
        EXPECT_EQ(path, c.out) << c.in;
    }
}

TEST(LogDirectory, DirectoryExistsOnlyForDirectories) {
    TempDir dir;
    test::WriteFile(dir.File("plain"), "x");
    EXPECT_TRUE(DirectoryExists(dir.Path()));
    // Existing is not enough: a regular file at the path must still give false.
    EXPECT_FALSE(DirectoryExists(dir.File("plain")));
    EXPECT_FALSE(DirectoryExists(dir.File("missing")));
    EXPECT_FALSE(DirectoryExists(""));
}

TEST(LogDirectory, CreatesEveryMissingLevelWhateverTheSeparators) {
    TempDir dir;
    // Mixed, doubled and missing trailing separators name the same tree.
    const std::string base = dir.Path();
    // Each path reaches one level deeper than the last: the first call makes a, b and c, the
    // second only has to add d, the third e.
    for (const std::string& path : {base + "/a\\b/c", base + "\\a\\\\b\\c\\d\\", base + "/a/b/c/d/e"}) {
        EXPECT_TRUE(CreateDirectoryTree(path)) << path;
    }
    EXPECT_TRUE(fs::is_directory(base + "/a/b/c/d/e"));
    // All of it exists already: true, and nothing changes.
    EXPECT_TRUE(CreateDirectoryTree(base + "/a/b/c/d/e/"));
}

TEST(LogDirectory, EmptyPathCreatesNothing) {
    TempDir dir;
    // The current directory belongs to the whole process, so it is put back below for later tests.
    // The checks in between are EXPECTs, which do not return early on failure.
    fs::path previous = fs::current_path();
    fs::current_path(dir.Path());
    EXPECT_TRUE(CreateDirectoryTree(""));
    EXPECT_TRUE(fs::is_empty(dir.Path()));
    // A relative path goes below the current directory.
    EXPECT_TRUE(CreateDirectoryTree("logs\\today"));
    fs::current_path(previous);
    EXPECT_TRUE(fs::is_directory(dir.Path() + "/logs/today"));
}

TEST(LogDirectory, FileInTheWayStopsTheTree) {
    TempDir dir;
    test::WriteFile(dir.File("logs"), "not a directory");
    // The first of the three levels is already a regular file, so nothing can be created beneath
    // it.
    EXPECT_FALSE(CreateDirectoryTree(dir.Path() + "/logs/app/today"));
    EXPECT_FALSE(fs::exists(dir.Path() + "/logs/app"));
    EXPECT_EQ(test::ReadFile(dir.File("logs")), "not a directory");
}

}  // namespace
}  // namespace tqlog

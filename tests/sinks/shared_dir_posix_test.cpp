// The file sink of a root host in a directory that another user (nobody) can
// write to, as /var/tmp is (1777) and as many installations leave theirs
// (0777). What nobody plants is done by a child of the test binary that has
// become nobody; the host is this process.
#ifndef _WIN32

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/manager.h"
#include "sinks/sink_fixtures.h"
#include "support/child_process.h"
#include "support/test_files.h"

namespace tqlog {
namespace {

namespace fs = std::filesystem;
using test::ChildProcess;
using test::TempDir;
using test::TestClock;

constexpr int kCannotBecomeNobody = 77;

// args: steps, each an operation and its paths, done in order as nobody with
// no umask: "symlink TARGET PATH", "fifo PATH", "file PATH TEXT",
// "mkdir PATH", "rename FROM TO". Ends with 1 at the first that fails.
TQLOG_CHILD_ROLE(nobody_plants) {
    const passwd* nobody = getpwnam("nobody");
    if (nobody == nullptr || setgroups(0, nullptr) != 0 || setgid(nobody->pw_gid) != 0 ||
        setuid(nobody->pw_uid) != 0) {
        return kCannotBecomeNobody;
    }
    umask(0);
    for (std::size_t i = 0; i < args.size();) {
        const std::string& step = args[i];
        if (step == "symlink") {
            CHILD_CHECK(symlink(args.at(i + 1).c_str(), args.at(i + 2).c_str()) == 0);
            i += 3;
        } else if (step == "fifo") {
            CHILD_CHECK(mkfifo(args.at(i + 1).c_str(), 0666) == 0);
            i += 2;
        } else if (step == "file") {
            int fd = open(args.at(i + 1).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
            CHILD_CHECK(fd >= 0);
            const std::string& text = args.at(i + 2);
            CHILD_CHECK(write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()));
            close(fd);
            i += 3;
        } else if (step == "mkdir") {
            CHILD_CHECK(mkdir(args.at(i + 1).c_str(), 0777) == 0);
            i += 2;
        } else if (step == "rename") {
            CHILD_CHECK(rename(args.at(i + 1).c_str(), args.at(i + 2).c_str()) == 0);
            i += 3;
        } else {
            return 2;
        }
    }
    return 0;
}

const std::int64_t kStart = test::LocalSeconds(2026, 3, 14, 15, 9, 26);
constexpr char kDefaultParent[] = "/var/tmp/tqlogdir";

// args: ini. As nobody, a host of the file sink logs one record to the
// directory its configuration names.
TQLOG_CHILD_ROLE(nobody_host) {
    const passwd* nobody = getpwnam("nobody");
    if (nobody == nullptr || setgroups(0, nullptr) != 0 || setgid(nobody->pw_gid) != 0 ||
        setuid(nobody->pw_uid) != 0) {
        return kCannotBecomeNobody;
    }
    auto host = std::make_unique<CTQLOGManagerImp>(args.at(0));
    host->InitAppender();
    CHILD_CHECK(host->LogDirectory() == std::string(kDefaultParent) + "/nobody/");
    CHILD_CHECK(host->Log(0, 2, "f", 1, "nobody's record\n"));
    return 0;
}

struct OwnFile {
    std::string name;
    std::string content;
};

class SharedDirectory : public ::testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "needs root to act as a second user";
        if (getpwnam("nobody") == nullptr) GTEST_SKIP() << "no user nobody here";
        // nobody may pass through the test's folder, not into private_.
        fs::permissions(root_.Path(), fs::perms(0755));
        private_ = root_.File("private");
        fs::create_directory(private_);
        fs::permissions(private_, fs::perms(0700));
        secret_ = private_ + "/secret";
        test::WriteFile(secret_, "root only\n");
        fs::permissions(secret_, fs::perms(0600));
        int code = Nobody({});
        if (code == kCannotBecomeNobody) GTEST_SKIP() << "cannot become nobody here";
        ASSERT_EQ(code, 0);
    }

    // A root-owned directory of the given mode below the test's folder.
    std::string SharedDir(const std::string& name, unsigned mode) const {
        std::string path = root_.File(name);
        fs::create_directory(path);
        fs::permissions(path, fs::perms(mode));
        return path;
    }

    // A host whose every record starts a new file, keeping all of them.
    std::unique_ptr<CTQLOGManagerImp> Host(const std::string& logdir, bool async) const {
        std::string ini = test::WriteConfig(root_.File("TQLogConf.ini"), 3, async, logdir,
                                            "logfile_max_size = 0\nmax_file_history = 0\n");
        auto host = std::make_unique<CTQLOGManagerImp>(ini);
        host->InitAppender();
        return host;
    }

    int Nobody(const std::vector<std::string>& steps) const {
        ChildProcess child;
        if (!child.StartRole("nobody_plants", steps, root_.File("nobody.out"))) return -1;
        return child.Wait();
    }

    // The host's files in dir: regular, root's, 0600.
    static std::vector<OwnFile> RootFiles(const std::string& dir) {
        std::vector<OwnFile> files;
        for (const std::string& name : test::ListFiles(dir)) {
            struct stat status {};
            std::string path = dir + "/" + name;
            if (lstat(path.c_str(), &status) != 0 || status.st_uid != 0) continue;
            EXPECT_EQ(status.st_mode & 07777, 0600u) << path;
            files.push_back({name, test::ReadFile(path)});
        }
        return files;
    }

    // Every record n of 0 .. count-1 once, each in a file of its own.
    static void ExpectRecordsOnce(const std::vector<OwnFile>& files, int count) {
        std::vector<int> seen;
        for (const OwnFile& file : files) {
            std::vector<std::string> lines = test::SplitLines(file.content);
            ASSERT_EQ(lines.size(), 1u) << file.name << ": " << file.content;
            std::string::size_type at = lines[0].find(": record ");
            ASSERT_NE(at, std::string::npos) << lines[0];
            seen.push_back(std::atoi(lines[0].c_str() + at + 9));
        }
        std::sort(seen.begin(), seen.end());
        std::vector<int> all(static_cast<std::size_t>(count));
        for (int n = 0; n < count; ++n) all[static_cast<std::size_t>(n)] = n;
        EXPECT_EQ(seen, all);
    }

    TempDir root_;
    TestClock clock_{kStart, 250000};
    std::string private_;
    std::string secret_;
};

// Under the names the host's next files will have, nobody plants a symlink
// to a root-only file, a FIFO that no one reads, a file of his own (0666)
// and a dangling symlink into a root-only folder. The host takes none of
// them, and does not wait on the FIFO (an alarm ends a host that would).
// The 0777 directory is refused: its records are dropped.
TEST_F(SharedDirectory, PlantedNamesAreNeverWrittenThrough) {
    constexpr int kRecords = 8;
    for (unsigned mode : {01777u, 0777u}) {
        for (bool async : {false, true}) {
            SCOPED_TRACE(std::string(mode == 01777u ? "1777" : "0777") + (async ? " async" : " sync"));
            const std::string shared = SharedDir(std::string("shared") + (async ? "a" : "s") +
                                                     std::to_string(mode), mode);
            auto host = Host(shared, async);
            auto name = [&](int second) {
                return shared + "/" + host->LogName() + test::LogFileSuffix(kStart + second);
            };
            const std::string created = private_ + "/created";
            ASSERT_EQ(Nobody({"symlink", secret_, name(0), "fifo", name(1), "file", name(2), "planted\n",
                              "symlink", created, name(3)}),
                      0);
            alarm(60);
            for (int n = 0; n < kRecords; ++n) EXPECT_TRUE(host->Log(0, 2, "f", 1, "record %d\n", n));
            host->Shutdown();
            alarm(0);

            EXPECT_EQ(test::ReadFile(secret_), "root only\n");
            EXPECT_FALSE(fs::exists(created));
            EXPECT_TRUE(fs::is_fifo(fs::symlink_status(name(1))));
            EXPECT_EQ(test::ReadFile(name(2)), "planted\n");
            std::vector<OwnFile> own = RootFiles(shared);
            if (mode == 01777u) {
                ExpectRecordsOnce(own, kRecords);
            } else {
                EXPECT_TRUE(own.empty()) << own.front().name;
            }
        }
    }
}

// nobody moves the log directory away and puts a symlink to a root-only
// folder in its place (only the 0777 parent lets him). The host notices the
// path no longer names its directory, refuses the symlink and goes on in its
// own directory. A log directory nobody made before the host came is
// refused, and stays empty.
TEST_F(SharedDirectory, DirectorySwappedOrPlantedIsNotTaken) {
    for (unsigned mode : {01777u, 0777u}) {
        SCOPED_TRACE(mode == 01777u ? "1777" : "0777");
        const std::string shared = SharedDir("parent" + std::to_string(mode), mode);
        const std::string logs = shared + "/logs";
        const std::string moved = shared + "/moved";
        auto host = Host(logs, false);
        EXPECT_TRUE(host->Log(0, 2, "f", 1, "record 0\n"));
        const int swap = Nobody({"rename", logs, moved, "symlink", private_, logs});
        EXPECT_EQ(swap != 0, mode == 01777u);
        EXPECT_TRUE(host->Log(0, 2, "f", 1, "record 1\n"));
        EXPECT_TRUE(host->Log(0, 2, "f", 1, "record 2\n"));
        EXPECT_EQ(test::ListFiles(private_), std::vector<std::string>{"secret"});
        ExpectRecordsOnce(RootFiles(mode == 01777u ? logs : moved), 3);
        host.reset();

        const std::string early = shared + "/early";
        ASSERT_EQ(Nobody({"mkdir", early}), 0);
        host = Host(early, false);
        EXPECT_TRUE(host->Log(0, 2, "f", 1, "record 0\n"));
        EXPECT_TRUE(fs::is_empty(early));
    }
}

// Retention in a 1777 directory with nobody's files named as the host's
// would be: 30 rolls keep the host's 5 newest files, by count or by size,
// and leave nobody's file and symlink (to a root-only file) alone.
TEST_F(SharedDirectory, RetentionLeavesOtherUsersFilesAlone) {
    for (bool bySize : {false, true}) {
        SCOPED_TRACE(bySize ? "max_dir_size" : "max_file_history");
        const std::string shared = SharedDir(bySize ? "size" : "history", 01777);
        auto host = Host(shared, false);
        const std::string executable = host->LogName().substr(0, host->LogName().rfind('_'));
        const std::string theirs = shared + "/" + executable + "_999999_0101000000.log";
        const std::string link = shared + "/" + executable + "_999998_0101000000.log";
        ASSERT_EQ(Nobody({"file", theirs, "nobody's\n", "symlink", secret_, link}), 0);
        // Records of one length: five files' bytes are five files.
        host->Log(0, 2, "f", 1, "record %02d\n", 0);
        if (bySize) {
            const std::string first = shared + "/" + host->LogName() + test::LogFileSuffix(kStart);
            host->SetMaxDirSize(static_cast<int>(5 * fs::file_size(first)));
        } else {
            host->SetMaxFileHistory(5);
        }
        for (int n = 1; n <= 30; ++n) host->Log(0, 2, "f", 1, "record %02d\n", n);

        std::vector<std::string> kept;
        for (const OwnFile& file : RootFiles(shared)) kept.push_back(file.name);
        std::vector<std::string> newest;
        for (int n = 26; n <= 30; ++n) newest.push_back(host->LogName() + test::LogFileSuffix(kStart + n));
        EXPECT_EQ(kept, newest);
        EXPECT_EQ(test::ReadFile(theirs), "nobody's\n");
        EXPECT_TRUE(fs::is_symlink(link));
        EXPECT_EQ(test::ReadFile(secret_), "root only\n");
    }
}

// The default directory is each user's own folder in a shared parent: after
// root's host made it (and found the parent as an earlier version left it,
// 0755), nobody's host logs there too, in a folder only he can enter.
TEST_F(SharedDirectory, EveryUserHasAFolderInTheDefaultDirectory) {
    std::error_code ignored;
    if (!fs::exists(kDefaultParent)) {
        fs::create_directory(kDefaultParent);
        fs::permissions(kDefaultParent, fs::perms(0755));
    }
    const std::string ini = test::WriteConfig(root_.File("TQLogConf.ini"), 3, false);
    auto host = std::make_unique<CTQLOGManagerImp>(ini);
    host->InitAppender();
    ASSERT_EQ(host->LogDirectory(), std::string(kDefaultParent) + "/root/");
    EXPECT_TRUE(host->Log(0, 2, "f", 1, "root's record\n"));
    const std::string rootFile = host->LogDirectory() + host->LogName() + test::LogFileSuffix(kStart);
    EXPECT_NE(test::ReadFile(rootFile).find(": root's record"), std::string::npos);
    fs::remove(rootFile, ignored);

    ChildProcess child;
    ASSERT_TRUE(child.StartRole("nobody_host", {ini}, root_.File("nobody.out")));
    char prefix[64];
    std::snprintf(prefix, sizeof(prefix), "tqlog_sinks_tests_%06u_", static_cast<unsigned>(child.Pid()));
    ASSERT_EQ(child.Wait(), 0) << test::ReadFile(root_.File("nobody.out"));

    struct stat status {};
    ASSERT_EQ(stat(kDefaultParent, &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 01777u);
    const std::string theirs = std::string(kDefaultParent) + "/nobody";
    ASSERT_EQ(stat(theirs.c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, getpwnam("nobody")->pw_uid);
    EXPECT_EQ(status.st_mode & 07777, 0700u);
    bool found = false;
    for (const std::string& name : test::ListFiles(theirs)) {
        if (name.rfind(prefix, 0) != 0) continue;
        EXPECT_NE(test::ReadFile(theirs + "/" + name).find(": nobody's record"), std::string::npos);
        found = true;
        fs::remove(theirs + "/" + name, ignored);
    }
    EXPECT_TRUE(found) << "no file " << prefix << "… in " << theirs;
}

}  // namespace
}  // namespace tqlog

#endif

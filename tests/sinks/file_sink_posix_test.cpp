// What only POSIX can provoke or see: writes to a log file that fail
// half-way and then altogether, through the file size limit of the process;
// the rights and group of new files.
#ifndef _WIN32

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/manager.h"
#include "sinks/file_sink.h"
#include "sinks/sink_fixtures.h"
#include "support/child_process.h"
#include "support/test_files.h"

namespace tqlog {
namespace {

namespace fs = std::filesystem;
using test::ChildProcess;
using test::TempDir;

constexpr std::uintmax_t kLimit = 1048576;    // logfile_max_size = 1
constexpr std::uintmax_t kLine = 234;         // "[INFO  Main] MM-DD hh:mm:ss.mmm: " + 200 + LF
// The size limit cuts the 1283rd line after 117 of its bytes; the count
// then passes the limit 22 bytes after a whole line, so counting the cut
// line's bytes, or the failed lines, would roll at least a line earlier.
constexpr std::uintmax_t kFileSizeLimit = 1282 * kLine + 117;

// args: ini, log directory. Logs 200 records past the file size limit, lifts
// the limit, and logs until the next file starts.
TQLOG_CHILD_ROLE(file_size_limited_host) {
    signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails with EFBIG instead
    rlimit limit{};
    CHILD_CHECK(getrlimit(RLIMIT_FSIZE, &limit) == 0);
    const rlim_t unlimited = limit.rlim_cur;
    limit.rlim_cur = kFileSizeLimit;
    CHILD_CHECK(setrlimit(RLIMIT_FSIZE, &limit) == 0);

    test::TestClock clock(test::LocalSeconds(2026, 3, 14, 15, 9, 26));
    auto manager = std::make_unique<CTQLOGManagerImp>(args.at(0));
    manager->InitAppender();
    const std::string text(200, 'z');
    for (int i = 0; i < 1282 + 200; ++i) manager->Log(0, 2, "f", 1, "%s\n", text.c_str());
    std::vector<std::string> files = test::ListFiles(args.at(1));
    CHILD_CHECK(files.size() == 1);
    const std::string first = args.at(1) + "/" + files[0];
    CHILD_CHECK(fs::file_size(first) == kFileSizeLimit);

    limit.rlim_cur = unlimited;
    CHILD_CHECK(setrlimit(RLIMIT_FSIZE, &limit) == 0);
    for (int i = 0; i < 10000 && test::ListFiles(args.at(1)).size() < 2; ++i) {
        manager->Log(0, 2, "f", 1, "%s\n", text.c_str());
    }
    CHILD_CHECK(test::ListFiles(args.at(1)).size() == 2);
    // What was counted: the whole lines in the first file, without the cut one.
    std::uintmax_t counted = fs::file_size(first) - kFileSizeLimit % kLine;
    CHILD_CHECK(counted % kLine == 0);
    CHILD_CHECK(counted > kLimit);
    CHILD_CHECK(counted - kLine <= kLimit);
    return 0;
}

TEST(FileSinkWrites, ShortAndFailedWritesAreNotCounted) {
    TempDir dir;
    std::string logs = dir.File("logs");
    std::string ini = test::WriteConfig(dir.File("TQLogConf.ini"), 3, false, logs,
                                        "logfile_max_size = 1\n");
    ChildProcess child;
    ASSERT_TRUE(child.StartRole("file_size_limited_host", {ini, logs}, dir.File("child.log")));
    EXPECT_EQ(child.Wait(), 0) << test::ReadFile(dir.File("child.log"));
}

// Owner-only files, or with the access group 0640 and that group, whatever
// the umask lets through.
TEST(FileSinkRights, OwnerOnlyOrReadableByTheAccessGroup) {
    TempDir dir;
    const mode_t previous = umask(077);
    // Root may give files any group; others one of their own.
    const group* other = geteuid() == 0 ? getgrnam("nogroup") : nullptr;
    const long accessGroup = static_cast<long>(other != nullptr ? other->gr_gid : getegid());
    for (long gid : {-1L, accessGroup}) {
        SCOPED_TRACE(gid);
        const std::string logs = dir.File(gid < 0 ? "private" : "group");
        RollingFileSink sink(nullptr);
        sink.Configure(logs + "/", "host_004711", 1 << 20);
        sink.SetAccessGroup(gid);
        sink.Prepare();
        TQLogData record{};
        std::snprintf(record.text, sizeof(record.text), "one\n");
        record.length = 4;
        ASSERT_TRUE(sink.Write(record));
        std::vector<std::string> files = test::ListFiles(logs);
        ASSERT_EQ(files.size(), 1u);
        struct stat status {};
        ASSERT_EQ(stat((logs + "/" + files[0]).c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 07777, gid < 0 ? 0600u : 0640u);
        if (gid >= 0) {
            EXPECT_EQ(static_cast<long>(status.st_gid), gid);
        }
    }
    umask(previous);
}

// The log files this process holds open, by the links in /proc/self/fd.
std::vector<std::string> HeldFilesIn(const std::string& logs) {
    std::vector<std::string> held;
    for (const fs::directory_entry& fd : fs::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        std::string target = fs::read_symlink(fd.path(), error).string();
        if (!error && target.rfind(logs + "/", 0) == 0) held.push_back(target);
    }
    return held;
}

// The file stays open between records, but only the current one: a roll
// closes the file before, and Shutdown the current one, which the next
// record opens again.
TEST(FileSinkDescriptors, OnlyTheCurrentFileIsHeldAndNoneAfterShutdown) {
    TempDir dir;
    const std::string logs = fs::canonical(dir.Path()).string() + "/logs";
    test::TestClock clock(test::LocalSeconds(2026, 3, 14, 15, 9, 26));
    // A size limit of 0: every record after the first in a file rolls.
    auto manager = std::make_unique<CTQLOGManagerImp>(
        test::WriteConfig(dir.File("TQLogConf.ini"), 3, false, logs, "logfile_max_size = 0\n"));
    manager->InitAppender();
    for (int i = 0; i < 5; ++i) manager->Log(0, 2, "f", 1, "record %d\n", i);
    std::vector<std::string> files = test::ListFiles(logs);
    ASSERT_EQ(files.size(), 5u);
    EXPECT_EQ(HeldFilesIn(logs), std::vector<std::string>{logs + "/" + files.back()});
    manager->Shutdown();
    EXPECT_TRUE(HeldFilesIn(logs).empty());
    manager->Log(0, 2, "f", 1, "after the shutdown\n");
    EXPECT_EQ(HeldFilesIn(logs).size(), 1u);
    manager.reset();
    EXPECT_TRUE(HeldFilesIn(logs).empty());
}

}  // namespace
}  // namespace tqlog

#endif

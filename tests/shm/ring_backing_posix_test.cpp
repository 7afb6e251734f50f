// A ring's memory comes as the ring fills, and a ring is one the shared
// memory can hold: hosts whose /dev/shm is a small tmpfs of their own (a
// mount namespace), read by the real tqlogctl, and the resident memory of a
// fresh 20 MB ring.
#ifndef _WIN32

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/manager.h"
#include "shm/layout.h"
#include "sinks/sink_fixtures.h"
#include "support/child_process.h"
#include "support/test_files.h"
#include "util/process_id.h"

namespace tqlog {
namespace {

using test::ChildProcess;
using test::TempDir;

constexpr int kNoNamespace = 77;
constexpr std::int64_t kMiB = 1 << 20;

std::string ToolPath() {
    const std::string self = test::SelfPath();
    return self.substr(0, self.find_last_of('/') + 1) + "tqlogctl";
}

struct Run {
    int code;
    std::string output;
};

// Runs tqlogctl to its end; its output goes to a file in dir.
Run RunTool(const std::string& dir, const std::vector<std::string>& args) {
    static int runs = 0;
    const std::string output = dir + "/tool" + std::to_string(++runs) + ".txt";
    ChildProcess tool;
    if (!tool.StartProgram(ToolPath(), args, output)) return {-1, ""};
    int code = tool.Wait();
    return {code, test::ReadFile(output)};
}

// Takes all the free room of /dev/shm while it lives.
class Filler {
public:
    Filler() : path_("/dev/shm/filler" + GetProcessIdString()) {
        int fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0) return;
        static const char page[4096] = {};
        while (write(fd, page, sizeof(page)) > 0) {
        }
        full_ = errno == ENOSPC;
        close(fd);
    }
    ~Filler() { unlink(path_.c_str()); }
    bool Full() const { return full_; }

private:
    std::string path_;
    bool full_ = false;
};

// Lines "<what> <n>" of a dump: true when they are n = first .. last, each
// once and in order.
bool HoldsRun(const std::vector<std::string>& lines, const std::string& what, int last, int* first) {
    int expected = -1;
    for (const std::string& line : lines) {
        std::size_t at = line.find("] " + what + " ");
        if (at == std::string::npos) continue;
        int n = std::atoi(line.c_str() + at + what.size() + 3);
        if (expected < 0) *first = n;
        if (expected >= 0 && n != expected) return false;
        expected = n + 1;
    }
    return expected == last + 1;
}

// args: tmpfs size, role, its args. Runs the role in a mount namespace of its
// own whose /dev/shm is a fresh tmpfs of that size.
TQLOG_CHILD_ROLE(in_small_shm) {
    if (unshare(CLONE_NEWNS) != 0) return kNoNamespace;
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return kNoNamespace;
    const std::string options = "size=" + args.at(0) + ",mode=1777";
    if (mount("tmpfs", "/dev/shm", "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
        return kNoNamespace;
    }
    ChildProcess inner;
    CHILD_CHECK(inner.StartRole(args.at(1), std::vector<std::string>(args.begin() + 2, args.end())));
    return inner.Wait();
}

// args: ini, directory, case. A host with a 1 MB ring in a small /dev/shm,
// checked from inside and by tqlogctl:
//   fits     the ring that fits is shared, and the tool reads its newest
//            records at their true size;
//   pressed  the room goes right after the ring was made: records that
//            get no memory are dropped and counted, those that fit in what
//            has memory are read, and once the room is back the ring fills
//            and wraps;
//   full     no room for any ring: the host logs into a private block, and
//            the tool finds no control block rather than an empty ring.
TQLOG_CHILD_ROLE(small_shm_host) {
    SetConfigPathForTesting(args.at(0));
    const std::string& dir = args.at(1);
    const std::string& scenario = args.at(2);
    const std::string pid = std::to_string(getpid());
    std::unique_ptr<Filler> full;
    if (scenario == "full") {
        full = std::make_unique<Filler>();
        CHILD_CHECK(full->Full());
    }
    auto* log = static_cast<CTQLOGManagerImp*>(getTQLogInst());
    CHILD_CHECK(log != nullptr);
    if (scenario == "full") {
        CHILD_CHECK(!log->HasSharedRegion());
        CHILD_CHECK(log->Log(0, TQLOG_LEVEL_INFO, "", 0, "record 0\n"));
        log->Shutdown();
        Run dump = RunTool(dir, {"dump", pid, dir + "/dump.txt"});
        CHILD_CHECK(dump.code == 3);
        CHILD_CHECK(dump.output.find("no control block") != std::string::npos);
        CHILD_CHECK(RunTool(dir, {"list"}).output.find(pid) == std::string::npos);
        return 0;
    }

    CHILD_CHECK(log->HasSharedRegion());
    const int ringSize = log->RegionSize() - kHeaderSize;
    CHILD_CHECK(ringSize > 0 && log->RegionSize() < kMiB);
    int records = 20000;
    if (scenario == "pressed") {
        Filler filler;
        CHILD_CHECK(filler.Full());
        // Only the region's first page has memory: it holds the first few.
        constexpr int kPressed = 5000;
        for (int i = 0; i < kPressed; ++i) CHILD_CHECK(log->Log(0, TQLOG_LEVEL_INFO, "", 0, "pressed %d\n", i));
        const int kept = kPressed - static_cast<int>(log->LostRecords());
        CHILD_CHECK(kept > 0 && kept < 100);
        Run dump = RunTool(dir, {"dump", pid, dir + "/pressed.txt"});
        CHILD_CHECK(dump.code == 0);
        int first = -1;
        CHILD_CHECK(HoldsRun(test::SplitLines(test::ReadFile(dir + "/pressed.txt")), "pressed", kept - 1, &first));
        CHILD_CHECK(first == 0);
        records = 40000;  // enough to wrap the ring once the room is back
    }
    const std::uint64_t lost = log->LostRecords();
    for (int i = 0; i < records; ++i) CHILD_CHECK(log->Log(0, TQLOG_LEVEL_INFO, "", 0, "record %d\n", i));
    log->Shutdown();
    CHILD_CHECK(log->LostRecords() == lost);

    Run list = RunTool(dir, {"list"});
    CHILD_CHECK(list.code == 0);
    const std::string size = "ring " + std::to_string(ringSize / 1024) + " KiB";
    bool listed = false;
    for (const std::string& line : test::SplitLines(list.output)) {
        if (line.compare(0, pid.size() + 1, pid + " ") == 0) listed = line.find(size) != std::string::npos;
    }
    if (!listed) std::fprintf(stderr, "list, looking for %s:\n%s", size.c_str(), list.output.c_str());
    CHILD_CHECK(listed);

    Run dump = RunTool(dir, {"dump", pid, dir + "/dump.txt"});
    CHILD_CHECK(dump.code == 0);
    std::vector<std::string> lines = test::SplitLines(test::ReadFile(dir + "/dump.txt"));
    int first = -1;
    CHILD_CHECK(HoldsRun(lines, "record", records - 1, &first));
    // The ring holds about as many records as fit in it (20 bytes each).
    CHILD_CHECK(records - first > ringSize / 40);
    return 0;
}

struct Case {
    const char* scenario;
    const char* tmpfsSize;
    bool async;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.scenario << " in " << c.tmpfsSize << (c.async ? ", async" : ", sync"); }

class SmallShm : public ::testing::TestWithParam<Case> {};

TEST_P(SmallShm, ARingThatCanBeWrittenOrNone) {
    const Case& c = GetParam();
    TempDir dir;
    std::string ini = test::WriteConfig(dir.File("TQLogConf.ini"), 0, c.async, "", "buffer_max_size = 1\n");
    ChildProcess host;
    ASSERT_TRUE(host.StartRole("in_small_shm", {c.tmpfsSize, "small_shm_host", ini, dir.Path(), c.scenario},
                               dir.File("out.txt")));
    const int code = host.Wait();
    if (code == kNoNamespace) GTEST_SKIP() << "needs a mount namespace of its own (root)";
    EXPECT_EQ(code, 0) << test::ReadFile(dir.File("out.txt"));
}

INSTANTIATE_TEST_SUITE_P(Cases, SmallShm,
                         ::testing::Values(Case{"fits", "64k", false}, Case{"fits", "64k", true},
                                           Case{"pressed", "512k", false}, Case{"full", "64k", false}),
                         [](const ::testing::TestParamInfo<Case>& param) {
                             return std::string(param.param.scenario) + (param.param.async ? "Async" : "Sync");
                         });

// args: ini, ready file, stop file. Logs one record, says so, and waits.
TQLOG_CHILD_ROLE(one_record_host) {
    SetConfigPathForTesting(args.at(0));
    ITQLOGManager* log = getTQLogInst();
    CHILD_CHECK(log != nullptr);
    CHILD_CHECK(log->Log(0, TQLOG_LEVEL_INFO, "", 0, "the one record\n"));
    test::WriteFile(args.at(1), "ready");
    CHILD_CHECK(test::WaitForFileContent(args.at(2), "stop", 60000));
    return 0;
}

// The kB of a "Name:   N kB" line of /proc/PID/status; -1 when missing.
long StatusKb(std::uint32_t pid, const std::string& name) {
    for (const std::string& line : test::SplitLines(test::ReadFile("/proc/" + std::to_string(pid) + "/status"))) {
        if (line.compare(0, name.size() + 1, name + ":") == 0) return std::atol(line.c_str() + name.size() + 1);
    }
    return -1;
}

// A fresh region is not written through: after one record the host holds a
// few pages of its 20 MB ring, and the object has memory for a step of it.
TEST(MemoryOnDemand, AFresh20MbRingHostHoldsLittleAfterOneRecord) {
    for (bool async : {false, true}) {
        SCOPED_TRACE(async ? "async" : "sync");
        TempDir dir;
        std::string ini = test::WriteConfig(dir.File("TQLogConf.ini"), 0, async, "", "buffer_max_size = 20\n");
        ChildProcess host;
        ASSERT_TRUE(host.StartRole("one_record_host", {ini, dir.File("ready"), dir.File("stop")},
                                   dir.File("out.txt")));
        ASSERT_TRUE(test::WaitForFileContent(dir.File("ready"), "ready")) << test::ReadFile(dir.File("out.txt"));
        const long rssShmemKb = StatusKb(host.Pid(), "RssShmem");
        struct stat object {};
        const std::string name = "/dev/shm/Global.tqlogbuffer" + FormatProcessId(static_cast<int>(host.Pid()));
        ASSERT_EQ(stat(name.c_str(), &object), 0) << name;
        test::WriteFile(dir.File("stop"), "stop");
        ASSERT_EQ(host.Wait(), 0) << test::ReadFile(dir.File("out.txt"));

        EXPECT_EQ(object.st_size, 20 * kMiB + 4);
        ASSERT_GE(rssShmemKb, 0);
        EXPECT_LT(rssShmemKb, 1024) << "the ring was written through";
        EXPECT_LT(static_cast<std::int64_t>(object.st_blocks) * 512, kMiB);
    }
}

}  // namespace
}  // namespace tqlog

#endif

// The ring of a host that ended without closing it (killed, crashed): still
// listed by `list --ended` and read by `dump PID`, reclaimed by the next
// host's sweep once past the configured age, and never in the way of a new
// host under the same pid. POSIX only: a Windows mapping goes with its last
// handle.
#ifndef _WIN32

#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include "core/manager.h"
#include "platform/shared_mapping.h"
#include "ring/ring_writer.h"
#include "shm/layout.h"
#include "shm/region_lookup.h"
#include "shm/region_names.h"
#include "shm/shared_mem_region.h"
#include "tools/tool_runner.h"

namespace tqlog {
namespace {

using namespace test;

constexpr int kRecords = 200;

std::string Numbered(const std::string& tag, int i) { return tag + " record " + std::to_string(i); }

// args: ini, ready file, tag, how it ends (kill, segv). Logs kRecords
// numbered records into its ring (written when Log returns), says ready and
// ends by the signal, its region never closed.
TQLOG_CHILD_ROLE(ctl_crashing_host) {
    SetConfigPathForTesting(args.at(0));
    // A crash leaves no core file in the test's folder.
    struct rlimit none {};
    setrlimit(RLIMIT_CORE, &none);
    ITQLOGManager* log = getTQLogInst();
    CHILD_CHECK(log != nullptr);
    for (int i = 0; i < kRecords; ++i) {
        CHILD_CHECK(log->Log(0, TQLOG_LEVEL_INFO, "", 0, "%s\r\n", Numbered(args.at(2), i).c_str()));
    }
    WriteFile(args.at(1), "ready\n");
    if (args.at(3) == "segv") {
        std::signal(SIGSEGV, SIG_DFL);
        std::raise(SIGSEGV);
    }
    std::raise(SIGKILL);
    return 0;
}

// A host that crashed the way asked, its pid text once it has ended.
std::string CrashedHost(const TempDir& dir, const std::string& tag, const std::string& how,
                        const std::string& config = kSyncRingConfig) {
    WriteFile(dir.File(tag + ".ini"), config);
    ChildProcess host;
    if (!host.StartRole("ctl_crashing_host", {dir.File(tag + ".ini"), dir.File(tag + ".ready"), tag, how},
                        dir.File(tag + ".log"))) {
        return std::string();
    }
    host.Wait();
    return FileExists(dir.File(tag + ".ready")) ? PidText(host) : std::string();
}

// Removes what a crashed host of the test left, whatever the test's end.
class LeftRing {
public:
    explicit LeftRing(const std::string& pid) : pid_(pid) {}
    ~LeftRing() {
        if (pid_.empty()) return;
        const std::uint32_t pid = static_cast<std::uint32_t>(std::stoul(pid_));
        shm_unlink(("/Global." + LowerCasedName(RegionBaseName(pid))).c_str());
    }
    LeftRing(const LeftRing&) = delete;
    LeftRing& operator=(const LeftRing&) = delete;

private:
    std::string pid_;
};

bool ListedAsEnded(const TempDir& dir, const std::string& pid) {
    for (const std::string& line : Lines(RunTool(dir, {"list", "--ended"}).output)) {
        if (line.rfind(pid + " ", 0) == 0) return true;
    }
    return false;
}

// One test for everything that lists ended rings or sweeps them: a listing
// holds each ring for a moment, and a sweep with a short age takes every
// ring of the user, so tests of that kind must not run beside each other.
TEST(EndedRing, KilledAndCrashedHostsAreListedAndDumpedWholeUntilTheSweepReclaimsThem) {
    TempDir dir;
    std::vector<std::string> crashed;
    std::vector<std::unique_ptr<LeftRing>> left;
    for (const std::string how : {"kill", "segv"}) {
        const std::string pid = CrashedHost(dir, how, how);
        ASSERT_FALSE(pid.empty()) << ReadFile(dir.File(how + ".log"));
        left.emplace_back(new LeftRing(pid));
        crashed.push_back(pid);

        ToolRun list = RunTool(dir, {"list", "--ended", "-o", "json"});
        EXPECT_EQ(list.code, kOk) << list.output;
        EXPECT_TRUE(Has(list.output, "\"pid\":" + pid + ",")) << list.output;
        EXPECT_TRUE(Has(list.output, "tqlogbuffer")) << list.output;
        // Not among the running ones.
        EXPECT_FALSE(Has(RunTool(dir, {"list"}).output, pid + " ")) << how;

        // Twice: a reader leaves the ring as it found it.
        for (int pass = 0; pass < 2; ++pass) {
            const std::string file = dir.File(how + std::to_string(pass) + ".dump");
            ToolRun dump = RunTool(dir, {"dump", pid, file});
            ASSERT_EQ(dump.code, kOk) << dump.output;
            std::vector<std::string> lines = Lines(ReadFile(file));
            ASSERT_EQ(lines.size(), static_cast<std::size_t>(kRecords)) << ReadFile(file);
            for (std::size_t i = 0; i < lines.size(); ++i) {
                EXPECT_TRUE(Has(lines[i], Numbered(how, static_cast<int>(i)))) << lines[i];
            }
        }
        ToolRun tail = RunTool(dir, {"tail", "-n", "1", pid});
        EXPECT_EQ(tail.code, kOk) << tail.output;
        EXPECT_TRUE(Has(tail.output, Numbered(how, kRecords - 1))) << tail.output;
        // Read-only: the levels of an ended ring stay as they are.
        EXPECT_NE(RunTool(dir, {"level", pid, "all", "0"}).code, kOk);
    }

    // Both were found ended above; their age counts from then. The next host
    // that starts with a one-second age sweeps them, and keeps its own young
    // ring when it crashes in turn.
    SleepMs(1500);
    const std::string config = std::string(kSyncRingConfig) + "[global]\nended_ring_max_age=1\n";
    const std::string young = CrashedHost(dir, "young", "kill", config);
    ASSERT_FALSE(young.empty());
    LeftRing leftYoung(young);
    for (const std::string& pid : crashed) {
        EXPECT_FALSE(ListedAsEnded(dir, pid)) << pid;
        EXPECT_EQ(RunTool(dir, {"dump", pid, dir.File("gone.dump")}).code, kNoBlock) << pid;
    }
    EXPECT_TRUE(ListedAsEnded(dir, young));
    EXPECT_EQ(RunTool(dir, {"dump", young, dir.File("young.dump")}).code, kOk);
}

// Lays out a region under pid's global name the way a host that died left
// it: a control block and a ring holding one record, no holder at all.
bool PlantEndedRegion(std::uint32_t pid, const std::string& text) {
    constexpr std::int32_t kRing = 64 * 1024;
    const std::string name = "/Global." + LowerCasedName(RegionBaseName(pid));
    int fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    if (fd < 0) return false;
    const std::size_t size = 4 + kHeaderSize + kRing;
    void* view = ftruncate(fd, static_cast<off_t>(size)) == 0
                     ? mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0)
                     : MAP_FAILED;
    close(fd);
    if (view == MAP_FAILED) return false;
    *static_cast<std::uint32_t*>(view) = kRegionMagic;
    auto* block = reinterpret_cast<SHMLOGHEAD*>(static_cast<unsigned char*>(view) + 4);
    block->magic = SHMLOGHEAD_MAGIC;
    block->headerSize = kHeaderSize;
    block->ringSize = kRing;
    block->startTime = 1700000000;
    RingWriter writer;
    writer.Reset(block, reinterpret_cast<unsigned char*>(block) + kHeaderSize, kRing);
    writer.Append(static_cast<std::uint8_t>(text.size()), 0, TQLOG_LEVEL_INFO, 0, text.data());
    munmap(view, size);
    return true;
}

// args: ini, ready file, stop file, whether a reader holds the planted ring.
// Plants an ended ring under its own pid, as an earlier process of that pid
// would have left it, then starts its manager and logs.
TQLOG_CHILD_ROLE(ctl_reused_pid_host) {
    SetConfigPathForTesting(args.at(0));
    const std::uint32_t self = static_cast<std::uint32_t>(getpid());
    CHILD_CHECK(PlantEndedRegion(self, "left by the earlier process\r\n"));
    platform::SharedMapping earlier;
    if (args.at(3) == "held") {
        CHILD_CHECK(earlier.OpenForReading(RegionObjectNamesOf(self).front().c_str(), {}));
        CHILD_CHECK(earlier.IsEnded());
    }
    ITQLOGManager* log = getTQLogInst();
    CHILD_CHECK(log != nullptr);
    CHILD_CHECK(log->Log(0, TQLOG_LEVEL_INFO, "", 0, "the new host\r\n"));
    WriteFile(args.at(1), "ready\n");
    while (!FileExists(args.at(2))) SleepMs(10);
    return 0;
}

TEST(EndedRingReuse, ANewHostOfTheSamePidStartsOnAFreshRing) {
    for (const char* reader : {"none", "held"}) {
        TempDir dir;
        WriteFile(dir.File("host.ini"), kSyncRingConfig);
        ChildProcess host;
        ASSERT_TRUE(host.StartRole("ctl_reused_pid_host",
                                   {dir.File("host.ini"), dir.File("ready"), dir.File("stop"), reader},
                                   dir.File("host.log")));
        ASSERT_TRUE(WaitForFileContent(dir.File("ready"), "ready")) << ReadFile(dir.File("host.log"));
        ToolRun tail = RunTool(dir, {"tail", "-n", "all", PidText(host)});
        EXPECT_EQ(tail.code, kOk) << reader << "\n" << tail.output;
        EXPECT_TRUE(Has(tail.output, "the new host")) << reader << "\n" << tail.output;
        EXPECT_FALSE(Has(tail.output, "earlier process")) << reader << "\n" << tail.output;
        // Changes reach the new host's live block.
        EXPECT_EQ(RunTool(dir, {"level", PidText(host), "all", "0"}).code, kOk);
        WriteFile(dir.File("stop"), "stop\n");
        EXPECT_EQ(host.Wait(), 0) << ReadFile(dir.File("host.log"));
        // It closed its region: nothing is left under its name.
        const std::uint32_t pid = host.Pid();
        EXPECT_NE(access(("/dev/shm/Global." + LowerCasedName(RegionBaseName(pid))).c_str(), F_OK), 0) << reader;
    }
}

}  // namespace
}  // namespace tqlog

#endif

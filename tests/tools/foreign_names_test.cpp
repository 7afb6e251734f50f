// Another user takes the region names of a root host before it starts (pids
// can be foreseen). The host refuses them and runs on its local name, or,
// with both names taken, on a private block; root's tqlogctl still finds the
// host's records under the local name, and says who holds the names when
// there are none to read. A host that gives up root after it has made its
// region (as services do) is read all the same. The host runs in a pid namespace of its own, so
// that the test chooses its pid, with /proc mounted for that namespace, and
// the tool runs beside it in there. Needs root; skipped otherwise.
#ifndef _WIN32

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include <fcntl.h>
#include <pwd.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/manager.h"
#include "support/child_process.h"
#include "support/test_files.h"
#include "tools/tool_runner.h"
#include "util/process_id.h"

namespace tqlog {
namespace {

constexpr int kNoNamespace = 77;
constexpr int kRecords = 50;

std::string GlobalShmName(int pid) {
    return "/Global.tqlogbuffer" + FormatProcessId(pid);
}

// In the pid namespace the host's session leader lies outside: its session
// reads as 0 there.
std::string LocalShmName(int pid) {
    return "/Local.tqlogbuffer" + FormatProcessId(pid) + "0";
}

bool Exists(const std::string& shmName, uid_t* owner = nullptr) {
    struct stat status {};
    if (stat(("/dev/shm" + shmName).c_str(), &status) != 0) return false;
    if (owner != nullptr) *owner = status.st_uid;
    return true;
}

// args: the shm names. As nobody: creates an empty object under each (0600)
// and holds it, with the holder's lock, until killed.
TQLOG_CHILD_ROLE(take_names_as_nobody) {
    const passwd* nobody = getpwnam("nobody");
    CHILD_CHECK(nobody != nullptr && setgid(nobody->pw_gid) == 0 && setuid(nobody->pw_uid) == 0);
    for (const std::string& name : args) {
        int fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
        CHILD_CHECK(fd >= 0);
        struct flock lock {};
        lock.l_type = F_RDLCK;
        lock.l_whence = SEEK_SET;
        lock.l_len = 1;
        CHILD_CHECK(fcntl(fd, F_OFD_SETLK, &lock) == 0);
    }
    for (;;) pause();
}

int WaitFor(pid_t child) {
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) return 126;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 125;
}

// The host: logs its records into the ring (with drop, as a service that
// gives up root once it has started: the second half as nobody), says so,
// and waits to be let go.
int RunHost(const std::string& config, const std::string& dir, bool drop) {
    SetConfigPathForTesting(config);
    ITQLOGManager* log = getTQLogInst();
    CHILD_CHECK(log != nullptr);
    for (int i = 0; i < kRecords; ++i) {
        if (drop && i == kRecords / 2) {
            const passwd* nobody = getpwnam("nobody");
            CHILD_CHECK(nobody != nullptr && setgid(nobody->pw_gid) == 0 && setuid(nobody->pw_uid) == 0);
        }
        CHILD_CHECK(log->Log(0, TQLOG_LEVEL_INFO, "", 0, "secret %d\n", i));
    }
    test::WriteFile(dir + "/ready", "ready\n");
    for (int i = 0; i < 6000 && !test::FileExists(dir + "/done"); ++i) test::SleepMs(10);
    log->Shutdown();
    return 0;
}

// Runs the tool with args, its output into file.
int RunToolInto(const std::vector<std::string>& args, const std::string& file) {
    pid_t tool = fork();
    if (tool < 0) return 126;
    if (tool == 0) {
        int out = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (out < 0 || dup2(out, 1) < 0 || dup2(out, 2) < 0) _exit(126);
        std::vector<std::string> all = {test::ToolPath()};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& each : all) argv.push_back(&each[0]);
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    return WaitFor(tool);
}

// args: config, dir, pid, and "drop" for a host that gives up root. In a
// new pid and mount namespace: its init starts the host as that pid, then
// runs "dump PID FILE" and "list -o json" beside it, and writes their exit
// codes into the dir.
TQLOG_CHILD_ROLE(namespaced_host_and_tool) {
    const std::string config = args.at(0);
    const std::string dir = args.at(1);
    const int wanted = std::atoi(args.at(2).c_str());
    const bool drop = args.at(3) == "drop";
    if (unshare(CLONE_NEWPID | CLONE_NEWNS) != 0) return kNoNamespace;
    // This namespace's /proc must not show in the machine's.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return kNoNamespace;
    pid_t init = fork();
    if (init < 0) return kNoNamespace;
    if (init == 0) {
        if (mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0) _exit(kNoNamespace);
        int fd = open("/proc/sys/kernel/ns_last_pid", O_WRONLY);
        const std::string last = std::to_string(wanted - 1);
        if (fd < 0 || write(fd, last.data(), last.size()) != static_cast<ssize_t>(last.size())) _exit(kNoNamespace);
        close(fd);
        pid_t host = fork();
        if (host < 0) _exit(kNoNamespace);
        if (host == 0) _exit(getpid() == wanted ? RunHost(config, dir, drop) : kNoNamespace);
        for (int i = 0; i < 3000 && !test::FileExists(dir + "/ready"); ++i) test::SleepMs(10);
        if (!test::FileExists(dir + "/ready")) {
            kill(host, SIGKILL);
            _exit(WaitFor(host) == kNoNamespace ? kNoNamespace : 1);
        }
        const std::string pid = std::to_string(wanted);
        int dump = RunToolInto({"dump", pid, dir + "/dump.log"}, dir + "/dump.out");
        int list = RunToolInto({"list", "-o", "json"}, dir + "/list.out");
        test::WriteFile(dir + "/codes", std::to_string(dump) + " " + std::to_string(list) + "\n");
        test::WriteFile(dir + "/done", "done\n");
        _exit(WaitFor(host));
    }
    // _exit: after unshare this process can start no other (its namespace's
    // init is gone), and a leak checker's exit-time helper would fail.
    _exit(WaitFor(init));
}

struct NamesCase {
    const char* name;
    int taken;       // names taken: 0, the global one, or 2, the local one too (the host
                     // runs on a private block)
    bool hostDrops;  // the host gives up root after it has made its region
};

class ForeignNames : public ::testing::TestWithParam<NamesCase> {};

TEST_P(ForeignNames, RootsToolFindsTheHostOrSaysWhoHoldsItsNames) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root: a second user and a pid namespace";
    const passwd* nobody = getpwnam("nobody");
    if (nobody == nullptr) GTEST_SKIP() << "no user nobody";
    const NamesCase param = GetParam();
    test::TempDir dir;
    test::WriteFile(dir.File("TQLogConf.ini"), test::kSyncRingConfig);
    // A host that has become nobody still says it is ready.
    ASSERT_EQ(chmod(dir.Path().c_str(), 0777), 0);

    // A pid whose names are free; the other user takes them first.
    long pidMax = std::atol(test::ReadFile("/proc/sys/kernel/pid_max").c_str());
    ASSERT_GT(pidMax, 4000);
    int pid = 0;
    std::vector<std::string> taken;
    test::ChildProcess taker;
    for (int attempt = 0; attempt < 20 && pid == 0; ++attempt) {
        int candidate = 2000 + static_cast<int>((getpid() * 40L + 21 + attempt * 7 + param.taken * 2) %
                                                (pidMax - 3000));
        if (Exists(GlobalShmName(candidate)) || Exists(LocalShmName(candidate))) continue;
        pid = candidate;
        if (param.taken == 0) break;
        taken = {GlobalShmName(candidate)};
        if (param.taken == 2) taken.push_back(LocalShmName(candidate));
        ASSERT_TRUE(taker.StartRole("take_names_as_nobody", taken));
        uid_t owner = 0;
        for (int i = 0; i < 2000 && !Exists(taken.back(), &owner); ++i) test::SleepMs(10);
        ASSERT_TRUE(Exists(taken.back(), &owner));
        ASSERT_EQ(owner, nobody->pw_uid);
    }
    ASSERT_NE(pid, 0);

    test::ChildProcess run;
    ASSERT_TRUE(run.StartRole("namespaced_host_and_tool",
                              {dir.File("TQLogConf.ini"), dir.Path(), std::to_string(pid),
                               param.hostDrops ? "drop" : "keep"},
                              dir.File("run.out")));
    int code = run.Wait();
    if (param.taken > 0) taker.Kill();
    for (const std::string& name : taken) shm_unlink(name.c_str());
    if (code == kNoNamespace) GTEST_SKIP() << "no pid namespace with a chosen pid here";
    ASSERT_EQ(code, 0) << test::ReadFile(dir.File("run.out"));

    const std::string codes = test::ReadFile(dir.File("codes"));
    const std::string dumpOut = test::ReadFile(dir.File("dump.out"));
    const std::string list = test::ReadFile(dir.File("list.out"));
    const std::string listed = "\"pid\":" + std::to_string(pid);
    ASSERT_TRUE(test::Has(list, listed)) << list;
    if (param.taken < 2) {
        EXPECT_EQ(codes, "0 0\n") << dumpOut << list;
        const std::string dump = test::ReadFile(dir.File("dump.log"));
        for (int i = 0; i < kRecords; ++i) {
            EXPECT_TRUE(test::Has(dump, "] secret " + std::to_string(i) + "\n")) << i << "\n" << dump;
        }
        // Listed with its ring, not as a failure.
        EXPECT_TRUE(test::Has(list, "\"sink\":\"ring\"")) << list;
        EXPECT_FALSE(test::Has(list, "\"error\"")) << list;
    } else {
        EXPECT_EQ(codes, "3 0\n") << dumpOut << list;
        EXPECT_EQ(dumpOut, "tqlogctl: process " + std::to_string(pid) +
                               "'s names are held by another user (uid " + std::to_string(nobody->pw_uid) +
                               "); its records cannot be read\n");
        EXPECT_FALSE(test::FileExists(dir.File("dump.log")));
        EXPECT_TRUE(test::Has(list, "\"error\":\"names held by uid " + std::to_string(nobody->pw_uid) + "\""))
            << list;
    }
}

INSTANTIATE_TEST_SUITE_P(Takers, ForeignNames,
                         ::testing::Values(NamesCase{"GlobalName", 1, false}, NamesCase{"BothNames", 2, false},
                                           NamesCase{"NoneAndTheHostGivesUpRoot", 0, true}),
                         [](const ::testing::TestParamInfo<NamesCase>& p) { return p.param.name; });

}  // namespace
}  // namespace tqlog

#endif

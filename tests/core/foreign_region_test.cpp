// Another user plants the region name of a host before the host starts. The
// host runs in a pid namespace of its own, so that the test chooses its pid
// and with it the name. Whatever the planted object holds, the host's
// records never land in it, and the other user can neither read nor steer
// the host. Needs root (a second user, a pid namespace); skipped otherwise.
#ifndef _WIN32

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/manager.h"
#include "reader/reader.h"
#include "shm/layout.h"
#include "shm/shared_mem_region.h"
#include "support/child_process.h"
#include "support/test_files.h"
#include "util/process_id.h"

namespace tqlog {
namespace {

constexpr int kNoNamespace = 77;
const char kBait[] = "planted";

bool BecomeNobody() {
    const passwd* nobody = getpwnam("nobody");
    return nobody != nullptr && setgid(nobody->pw_gid) == 0 && setuid(nobody->pw_uid) == 0;
}

std::string GlobalShmName(int pid) {
    return "/Global.tqlogbuffer" + FormatProcessId(pid);
}

// The local name of a host in a pid namespace: its session leader lies
// outside, so its session reads as 0.
std::string LocalShmName(int pid) {
    return "/Local.tqlogbuffer" + FormatProcessId(pid) + "0";
}

// Creates one planted object (0600) of size bytes, a large one with a control
// block that looks valid, holds it and puts it under name. It is made under
// a name of its own and appears under the host's only once it is locked;
// link, not rename, so that a name that came into use meanwhile (a real
// host of that pid) is left alone. The descriptor stays open for ever.
bool Plant(const std::string& name, std::size_t size) {
    const std::string making = name + ".making";
    int fd = shm_open(making.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    if (fd < 0 || ftruncate(fd, static_cast<off_t>(size)) != 0) return false;
    if (size > 0) {
        void* view = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (view == MAP_FAILED) return false;
        auto* bytes = static_cast<unsigned char*>(view);
        std::uint32_t magic = kRegionMagic;
        std::memcpy(bytes, &magic, 4);
        auto* block = reinterpret_cast<SHMLOGHEAD*>(bytes + 4);
        block->magic = SHMLOGHEAD_MAGIC;
        block->headerSize = kHeaderSize;
        block->ringSize = static_cast<std::int32_t>(size) - 4 - kHeaderSize;
        std::memcpy(block->modules[0].name, kBait, sizeof(kBait));
        block->modules[0].level = 2;
        block->modules[0].enabled = 1;
        block->moduleCount = 1;
    }
    struct flock lock {};
    lock.l_type = F_RDLCK;
    lock.l_whence = SEEK_SET;
    lock.l_len = 1;
    if (fcntl(fd, F_OFD_SETLK, &lock) != 0) return false;
    bool linked = link(("/dev/shm" + making).c_str(), ("/dev/shm" + name).c_str()) == 0;
    shm_unlink(making.c_str());
    return linked;
}

// args: size, then the shm names. As nobody: plants an object under each
// name and holds them until killed.
TQLOG_CHILD_ROLE(plant_region) {
    CHILD_CHECK(BecomeNobody());
    const std::size_t size = std::strtoul(args.at(0).c_str(), nullptr, 10);
    for (std::size_t i = 1; i < args.size(); ++i) CHILD_CHECK(Plant(args[i], size));
    for (;;) pause();
}

// The host, as pid args[1] of a fresh pid namespace. args: ini, pid, ready
// file, steered file, and "private" when it can have no region of its own.
int RunHost(const std::vector<std::string>& args) {
    const bool alone = args.at(4) == "private";
    CHILD_CHECK(getpid() == std::atoi(args.at(1).c_str()));
    SetConfigPathForTesting(args.at(0));
    ITQLOGManager* log = getTQLogInst();
    CHILD_CHECK(log != nullptr);
    unsigned char net = log->RegisterModule("net", 0, 0);
    CHILD_CHECK(net == 1);
    CHILD_CHECK(log->IsLevelEnabled(net, TQLOG_LEVEL_INFO));
    CHILD_CHECK(!log->IsLevelEnabled(net, TQLOG_LEVEL_DEBUG));
    for (int i = 0; i < 50; ++i) CHILD_CHECK(log->Log(net, TQLOG_LEVEL_INFO, "", 0, "secret %d", i));
    CTQLOGReaderImp reader;
    if (alone) {
        // A private block and ring: no reader sees them, not even its own.
        CHILD_CHECK(!reader.Attach(0));
        CHILD_CHECK(log->SetModuleLevel(net, TQLOG_LEVEL_WARN));
        CHILD_CHECK(!log->IsLevelEnabled(net, TQLOG_LEVEL_INFO));
        CHILD_CHECK(log->SetModuleLevel(net, TQLOG_LEVEL_INFO));
        test::WriteFile(args.at(2), "ready\n");
        for (int i = 0; i < 6000 && !test::FileExists(args.at(3)); ++i) test::SleepMs(10);
        CHILD_CHECK(log->IsLevelEnabled(0, TQLOG_LEVEL_INFO) && log->IsLevelEnabled(net, TQLOG_LEVEL_INFO));
        log->Shutdown();
        return 0;
    }
    // The host reads its own records back: they are in its own region.
    CHILD_CHECK(reader.Attach(0));
    CHILD_CHECK(reader.GetModuleId(kBait) == TQLOG_NO_MODULE);
    reader.Rewind();
    int secrets = 0;
    for (;;) {
        char line[1024] = {};
        CHILD_CHECK(reader.ReadLine(line, 1023));
        if (line[0] == 0) break;
        if (std::strstr(line, "secret") != nullptr) ++secrets;
    }
    CHILD_CHECK(secrets == 50);
    test::WriteFile(args.at(2), "ready\n");
    for (int i = 0; i < 6000 && !test::FileExists(args.at(3)); ++i) test::SleepMs(10);
    CHILD_CHECK(test::FileExists(args.at(3)));
    // Nothing the other user did reached the modules.
    CHILD_CHECK(log->GetModuleEnabled(0) == 1 && log->GetModuleEnabled(net) == 1);
    CHILD_CHECK(log->IsLevelEnabled(0, TQLOG_LEVEL_INFO) && log->IsLevelEnabled(net, TQLOG_LEVEL_INFO));
    log->Shutdown();
    return 0;
}

int WaitForChild(pid_t child) {
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) return 126;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 125;
}

// args as RunHost. Starts a pid namespace whose init makes the host its
// child with the chosen pid.
TQLOG_CHILD_ROLE(namespaced_host) {
    if (unshare(CLONE_NEWPID) != 0) return kNoNamespace;
    pid_t init = fork();
    if (init < 0) return kNoNamespace;
    if (init == 0) {
        // pid 1 of the namespace: the next pid it hands out is the chosen one.
        int wanted = std::atoi(args.at(1).c_str());
        int fd = open("/proc/sys/kernel/ns_last_pid", O_WRONLY);
        if (fd < 0) _exit(kNoNamespace);
        std::string last = std::to_string(wanted - 1);
        bool set = write(fd, last.data(), last.size()) == static_cast<ssize_t>(last.size());
        close(fd);
        if (!set) _exit(kNoNamespace);
        pid_t host = fork();
        if (host < 0) _exit(kNoNamespace);
        if (host == 0) _exit(RunHost(args));
        _exit(WaitForChild(host));
    }
    // _exit: after unshare this process can start no other (its namespace's
    // init is gone), and a leak checker's exit-time helper would fail.
    _exit(WaitForChild(init));
}

// args: the planted object's shm name, then the host's. As nobody: opening
// the host's objects is refused; what the owner writes into the planted one
// (every module off) does not reach the host.
TQLOG_CHILD_ROLE(steer_as_nobody) {
    CHILD_CHECK(BecomeNobody());
    int planted = shm_open(args.at(0).c_str(), O_RDWR, 0);
    CHILD_CHECK(planted >= 0);
    struct stat status {};
    CHILD_CHECK(fstat(planted, &status) == 0);
    const std::size_t size = static_cast<std::size_t>(status.st_size);
    if (size >= static_cast<std::size_t>(kHeaderSize) + 4) {
        void* view = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, planted, 0);
        CHILD_CHECK(view != MAP_FAILED);
        auto* block = reinterpret_cast<SHMLOGHEAD*>(static_cast<unsigned char*>(view) + 4);
        block->moduleCount = kMaxModules;
        for (ModuleEntry& entry : block->modules) {
            entry.enabled = 0;
            entry.level = 6;
        }
    }
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& name = args[i];
        int fd = shm_open(name.c_str(), O_RDONLY, 0);
        CHILD_CHECK(fd < 0 && errno == EACCES);
    }
    return 0;
}

bool Owner(const std::string& shmName, uid_t* owner, off_t* size) {
    struct stat status {};
    if (stat(("/dev/shm" + shmName).c_str(), &status) != 0) return false;
    *owner = status.st_uid;
    *size = status.st_size;
    return true;
}

std::string ReadObject(const std::string& shmName) {
    return test::ReadFile("/dev/shm" + shmName);
}

// The host's objects: every name in /dev/shm for its pid other than the
// planted ones.
std::vector<std::string> HostObjects(int pid, const std::vector<std::string>& planted) {
    std::vector<std::string> names;
    const std::string part = "tqlogbuffer" + FormatProcessId(pid);
    DIR* directory = opendir("/dev/shm");
    if (directory == nullptr) return names;
    while (dirent* entry = readdir(directory)) {
        std::string name = std::string("/") + entry->d_name;
        if (name.find(part) != std::string::npos &&
            std::find(planted.begin(), planted.end(), name) == planted.end()) {
            names.push_back(name);
        }
    }
    closedir(directory);
    return names;
}

struct PlantCase {
    const char* name;
    std::size_t size;  // 0: an empty object
    bool bothNames;    // the local name too: the host runs on a private block
};

class ForeignRegion : public ::testing::TestWithParam<PlantCase> {};

TEST_P(ForeignRegion, TheHostNeverWritesIntoItAndTheOwnerCannotReachTheHost) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root: a second user and a pid namespace";
    const passwd* nobody = getpwnam("nobody");
    if (nobody == nullptr) GTEST_SKIP() << "no user nobody";
    const PlantCase param = GetParam();
    test::TempDir dir;
    std::string ini = dir.File("TQLogConf.ini");
    test::WriteFile(ini, "[global]\ndefault_appender=0\n[appender]\nbuffer_max_size=1\n");

    // A pid below pid_max that no other test of this kind picks at the same
    // time, and whose global name is free.
    long pidMax = std::atol(test::ReadFile("/proc/sys/kernel/pid_max").c_str());
    ASSERT_GT(pidMax, 4000);
    int pid = 0;
    std::vector<std::string> planted;
    test::ChildProcess planter;
    for (int attempt = 0; attempt < 20 && pid == 0; ++attempt) {
        int candidate = 2000 + static_cast<int>((getpid() * 40L + attempt * 3 +
                                                 (param.size > 0 ? 1 : 0) + (param.bothNames ? 1 : 0)) %
                                                (pidMax - 3000));
        std::vector<std::string> names = {GlobalShmName(candidate)};
        if (param.bothNames) names.push_back(LocalShmName(candidate));
        uid_t owner = 0;
        off_t size = 0;
        if (Owner(names[0], &owner, &size) || Owner(LocalShmName(candidate), &owner, &size)) continue;
        std::vector<std::string> plantArgs = {std::to_string(param.size)};
        plantArgs.insert(plantArgs.end(), names.begin(), names.end());
        ASSERT_TRUE(planter.StartRole("plant_region", plantArgs));
        for (int i = 0; i < 2000 && !Owner(names.back(), &owner, &size); ++i) test::SleepMs(10);
        for (const std::string& name : names) {
            ASSERT_TRUE(Owner(name, &owner, &size)) << name;
            ASSERT_EQ(owner, nobody->pw_uid);
        }
        pid = candidate;
        planted = names;
    }
    ASSERT_NE(pid, 0);
    std::vector<std::string> before;
    for (const std::string& name : planted) before.push_back(ReadObject(name));

    test::ChildProcess host;
    ASSERT_TRUE(host.StartRole("namespaced_host",
                               {ini, std::to_string(pid), dir.File("ready"), dir.File("steered"),
                                param.bothNames ? "private" : "shared"}));
    bool ready = false;
    for (int i = 0; i < 3000 && !ready; ++i) {
        ready = test::FileExists(dir.File("ready"));
        if (!ready) test::SleepMs(10);
    }
    if (!ready) {
        int code = host.Wait();
        planter.Kill();
        for (const std::string& name : planted) shm_unlink(name.c_str());
        if (code == kNoNamespace) GTEST_SKIP() << "no pid namespace with a chosen pid here";
        FAIL() << "the host ended with " << code;
    }

    // The planted objects are as they were: no control block of the host,
    // no record, no module of it.
    for (std::size_t i = 0; i < planted.size(); ++i) {
        uid_t owner = 0;
        off_t size = 0;
        ASSERT_TRUE(Owner(planted[i], &owner, &size));
        EXPECT_EQ(static_cast<std::size_t>(size), param.size);
        const std::string after = ReadObject(planted[i]);
        EXPECT_TRUE(after == before[i]) << planted[i];
        EXPECT_EQ(after.find("secret"), std::string::npos);
        EXPECT_EQ(after.find("net"), std::string::npos);
    }

    // The host's own objects belong to root, and the other user cannot
    // open them; with both names taken it has none.
    std::vector<std::string> own = HostObjects(pid, planted);
    for (const std::string& name : own) {
        uid_t owner = 0;
        off_t size = 0;
        ASSERT_TRUE(Owner(name, &owner, &size)) << name;
        EXPECT_EQ(owner, 0u) << name;
    }
    EXPECT_EQ(own.empty(), param.bothNames);
    own.insert(own.begin(), planted[0]);
    test::ChildProcess steer;
    ASSERT_TRUE(steer.StartRole("steer_as_nobody", own));
    EXPECT_EQ(steer.Wait(), 0);

    test::WriteFile(dir.File("steered"), "done\n");
    EXPECT_EQ(host.Wait(), 0);
    planter.Kill();
    for (const std::string& name : planted) shm_unlink(name.c_str());
}

INSTANTIATE_TEST_SUITE_P(Plants, ForeignRegion,
                         ::testing::Values(PlantCase{"Held", (1 << 20) + 4, false},
                                           PlantCase{"Empty", 0, false},
                                           PlantCase{"BothNamesHeld", (1 << 20) + 4, true}),
                         [](const ::testing::TestParamInfo<PlantCase>& p) { return p.param.name; });

}  // namespace
}  // namespace tqlog

#endif

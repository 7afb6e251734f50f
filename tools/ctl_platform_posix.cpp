// tqlogctl on Linux: region objects are files in /dev/shm, named
// Global.tqlogbuffer<pid> or Local.tqlogbuffer<pid><session>.
#include "ctl_platform.h"

#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "tqlog.h"

namespace tqlogctl {

namespace {

const char kShmDir[] = "/dev/shm/";
const char kGlobalPrefix[] = "Global.tqlogbuffer";
const char kLocalPrefix[] = "Local.tqlogbuffer";

// Pads to at least six digits: 1234 becomes "001234", while 1234567 keeps its seven. Region names
// are built and recognized by this form.
std::string PidText(int processId) {
    char text[32];
    std::snprintf(text, sizeof(text), "%06d", processId);
    return text;
}

// A session that cannot be read, for example because the process has ended, becomes "0".
std::string SessionText(int processId) {
    pid_t session = getsid(static_cast<pid_t>(processId));
    char text[32];
    std::snprintf(text, sizeof(text), "%u", session < 0 ? 0u : static_cast<unsigned>(session));
    return text;
}

bool AllDigits(const std::string& text) {
    if (text.empty()) return false;
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; });
}

// The pid in "<pid><session>": the one split whose pid formats back to its
// digits and whose session is that process's session.
int PidOfLocalName(const std::string& digits) {
    // A formatted pid has six digits at least and ten at most, the length of the largest int.
    // Stopping short of the end leaves at least one digit for the session.
    for (std::size_t cut = 6; cut < digits.size() && cut <= 10; ++cut) {
        long pid = std::strtol(digits.substr(0, cut).c_str(), nullptr, 10);
        if (pid <= 0 || pid > 0x7FFFFFFF) continue;
        int id = static_cast<int>(pid);
        // Rejects splits with the wrong padding. In "0012341200" the cut at 6 gives "001234",
        // which is pid 1234 with session 1200; the cut at 7 gives "0012341", but pid 12341 formats
        // as "012341".
        if (PidText(id) != digits.substr(0, cut)) continue;
        if (ProcessAlive(id) && SessionText(id) == digits.substr(cut)) return id;
    }
    return 0;
}

}  // namespace

// Returns the pids in ascending order, each once, although a process may have both a Global and a
// Local name. The result is empty when the directory cannot be opened.
std::vector<int> FindPublishingProcesses() {
    std::vector<int> found;
    DIR* dir = opendir(kShmDir);
    if (dir == nullptr) return found;
    while (dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        int pid = 0;
        if (name.compare(0, sizeof(kGlobalPrefix) - 1, kGlobalPrefix) == 0) {
            std::string digits = name.substr(sizeof(kGlobalPrefix) - 1);
            if (AllDigits(digits) && digits.size() <= 10) {
                long value = std::strtol(digits.c_str(), nullptr, 10);
                if (value > 0 && value <= 0x7FFFFFFF) pid = static_cast<int>(value);
            }
        } else if (name.compare(0, sizeof(kLocalPrefix) - 1, kLocalPrefix) == 0) {
            std::string digits = name.substr(sizeof(kLocalPrefix) - 1);
            if (AllDigits(digits)) pid = PidOfLocalName(digits);
        }
        // A region file can outlive its process, so a name alone does not prove that anyone still
        // publishes.
        if (pid > 0 && ProcessAlive(pid)) found.push_back(pid);
    }
    closedir(dir);
    std::sort(found.begin(), found.end());
    found.erase(std::unique(found.begin(), found.end()), found.end());
    return found;
}

// Takes the last part of the path behind /proc/<pid>/exe and falls back to the kernel's short
// command name, which Linux cuts to 15 characters.
std::string ExecutableName(int processId) {
    char path[64];
    std::snprintf(path, sizeof(path), "/proc/%d/exe", processId);
    char target[4096];
    ssize_t length = readlink(path, target, sizeof(target) - 1);
    if (length > 0) {
        // readlink does not terminate its result; the read was one byte shorter than the buffer to
        // leave room for this.
        target[length] = 0;
        const char* slash = std::strrchr(target, '/');
        return slash != nullptr ? slash + 1 : target;
    }
    // The link of another user's process is not readable; its name is.
    std::snprintf(path, sizeof(path), "/proc/%d/comm", processId);
    std::FILE* file = std::fopen(path, "r");
    if (file == nullptr) return std::string();
    char name[256] = {};
    if (std::fgets(name, sizeof(name), file) == nullptr) name[0] = 0;
    std::fclose(file);
    name[std::strcspn(name, "\n")] = 0;
    return name;
}

bool ProcessAlive(int processId) {
    if (processId <= 0) return false;
    // Signal 0 delivers nothing and only tests for the process. EPERM means that it exists but
    // belongs to another user.
    if (kill(static_cast<pid_t>(processId), 0) != 0 && errno != EPERM) return false;
    // A process that has ended but not been reaped yet still answers kill;
    // its state in /proc tells.
    char path[64];
    std::snprintf(path, sizeof(path), "/proc/%d/stat", processId);
    std::FILE* file = std::fopen(path, "r");
    // kill has already found the process, so a state that cannot be read counts as running.
    if (file == nullptr) return true;
    char stat[512] = {};
    std::size_t length = std::fread(stat, 1, sizeof(stat) - 1, file);
    std::fclose(file);
    stat[length] = 0;
    // "pid (comm) S ...": the state follows the last ')'.
    const char* close = std::strrchr(stat, ')');
    // The command name may itself contain a parenthesis: in "12 (a) b) S" the first one would lead
    // to "b" instead of the state "S".
    if (close == nullptr || close[1] != ' ') return true;
    // Z is a zombie that waits to be reaped, X a dead process.
    return close[2] != 'Z' && close[2] != 'X';
}

// Tries the Global name, then the Local one, and stops at the first that opens for reading and
// writing. kRefused needs at least one denial and no success; other errors, including a symbolic
// link stopped by O_NOFOLLOW, count as missing.
RegionState CheckRegion(int processId) {
    std::string names[] = {std::string(kShmDir) + kGlobalPrefix + PidText(processId),
                           std::string(kShmDir) + kLocalPrefix + PidText(processId) +
                               SessionText(processId)};
    bool refused = false;
    for (const std::string& name : names) {
        int fd = open(name.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
        if (fd >= 0) {
            close(fd);
            return RegionState::kPresent;
        }
        if (errno == EACCES || errno == EPERM) refused = true;
    }
    return refused ? RegionState::kRefused : RegionState::kMissing;
}

void SleepMs(int milliseconds) {
    // Splits the time into seconds and nanoseconds: 1500 becomes 1 s and 500000000 ns.
    timespec delay{milliseconds / 1000, static_cast<long>(milliseconds % 1000) * 1000000L};
    // An interrupted nanosleep stores the remaining time in delay, so the next round sleeps only
    // the rest.
    while (nanosleep(&delay, &delay) != 0 && errno == EINTR) {
    }
}

// Empty because POSIX streams do not translate line ends.
void UseBinaryStandardOutput() {
}

// The owner of /proc/<pid> stands for the process's user. A uid without an account name is
// returned as a number.
std::string ProcessUser(int processId) {
    char path[64];
    std::snprintf(path, sizeof(path), "/proc/%d", processId);
    struct stat status;
    if (stat(path, &status) != 0) return std::string();
    passwd entry;
    passwd* found = nullptr;
    char buffer[4096];
    if (getpwuid_r(status.st_uid, &entry, buffer, sizeof(buffer), &found) == 0 && found != nullptr) {
        return found->pw_name;
    }
    return std::to_string(status.st_uid);
}

std::string LibraryDirectory() {
    // Any exported function lies in the library's mapping.
    Dl_info info;
    if (dladdr(reinterpret_cast<void*>(&getTQLOGReader), &info) == 0 || info.dli_fname == nullptr) {
        return std::string();
    }
    std::string path = info.dli_fname;
    std::size_t slash = path.rfind('/');
    // Keeps the slash, so a file name can be appended directly: "/usr/lib/libx.so" gives
    // "/usr/lib/".
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string SecureEnvironment(const char* name) {
    const char* value = secure_getenv(name);
    return value != nullptr ? value : std::string();
}

bool StandardOutputIsTerminal() {
    return isatty(STDOUT_FILENO) == 1;
}

bool MakeDirectory(const std::string& path) {
    // When mkdir fails, the directory may simply be there already, so stat decides. A missing
    // parent or a plain file of that name gives false.
    if (mkdir(path.c_str(), 0755) == 0) return true;
    struct stat status;
    return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

}  // namespace tqlogctl

// Other processes on Linux: names and states in /proc, users in the password
// database.
#include "platform/process_info.h"

#include <dlfcn.h>
#include <errno.h>
#include <pwd.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/process_lookup.h"
#include "tqlog.h"

namespace tqlogctl {

std::string ExecutableName(int processId) {
    char path[64];
    std::snprintf(path, sizeof(path), "/proc/%d/exe", processId);
    char target[4096];
    ssize_t length = readlink(path, target, sizeof(target) - 1);
    if (length > 0) {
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
    if (processId <= 0 || !tqlog::platform::ProcessExists(static_cast<std::uint32_t>(processId))) return false;
    // A process that has ended but not been reaped yet still answers kill;
    // its state in /proc tells.
    char path[64];
    std::snprintf(path, sizeof(path), "/proc/%d/stat", processId);
    std::FILE* file = std::fopen(path, "r");
    if (file == nullptr) return true;
    char stat[512] = {};
    std::size_t length = std::fread(stat, 1, sizeof(stat) - 1, file);
    std::fclose(file);
    stat[length] = 0;
    // "pid (comm) S ...": the state follows the last ')'.
    const char* close = std::strrchr(stat, ')');
    if (close == nullptr || close[1] != ' ') return true;
    return close[2] != 'Z' && close[2] != 'X';
}

void SleepMs(int milliseconds) {
    timespec delay{milliseconds / 1000, static_cast<long>(milliseconds % 1000) * 1000000L};
    while (nanosleep(&delay, &delay) != 0 && errno == EINTR) {
    }
}


namespace {

std::string NameOfUid(uid_t uid) {
    passwd entry;
    passwd* found = nullptr;
    char buffer[4096];
    if (getpwuid_r(uid, &entry, buffer, sizeof(buffer), &found) == 0 && found != nullptr) {
        return found->pw_name;
    }
    return std::to_string(uid);
}

}  // namespace

std::string ProcessUser(int processId) {
    char path[64];
    std::snprintf(path, sizeof(path), "/proc/%d", processId);
    struct stat status;
    if (stat(path, &status) != 0) return std::string();
    return NameOfUid(status.st_uid);
}

std::string UserNamed(const std::string& user) {
    if (user.empty() || user.find_first_not_of("0123456789") != std::string::npos || user.size() > 9) return user;
    return NameOfUid(static_cast<uid_t>(std::stoul(user)));
}

std::string LibraryDirectory() {
    // Any exported function lies in the library's mapping.
    Dl_info info;
    if (dladdr(reinterpret_cast<void*>(&getTQLOGReader), &info) == 0 || info.dli_fname == nullptr) {
        return std::string();
    }
    std::string path = info.dli_fname;
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}




std::string MachineName() {
    char name[256] = {};
    if (gethostname(name, sizeof(name) - 1) != 0 || name[0] == 0) return "-";
    return name;
}

}  // namespace tqlogctl

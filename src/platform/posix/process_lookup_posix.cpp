#ifdef _WIN32
#error "process_lookup_posix.cpp is the POSIX implementation; build src/platform/win32 on Windows"
#endif

#include "platform/process_lookup.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <dirent.h>
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

namespace tqlog {
namespace platform {

namespace {

// A pid that kill() or getsid() would read as "this process" (0) or as a
// process group (negative) names no single process.
bool IsSingleProcessId(std::uint32_t processId) {
    return processId != 0 && processId <= static_cast<std::uint32_t>(INT_MAX);
}

// The effective uid from the "Uid:" line of /proc/PID/status (real,
// effective, saved, file system); false when it cannot be read. The file is
// readable for every process, also another user's.
bool EffectiveUidOf(std::uint32_t processId, unsigned long* uid) {
    char path[64];
    std::snprintf(path, sizeof(path), "/proc/%u/status", static_cast<unsigned>(processId));
    std::FILE* file = std::fopen(path, "re");
    if (file == nullptr) return false;
    bool found = false;
    char line[256];
    while (!found && std::fgets(line, sizeof(line), file) != nullptr) {
        if (std::strncmp(line, "Uid:", 4) != 0) continue;
        char* end = nullptr;
        std::strtoul(line + 4, &end, 10);  // the real uid
        const char* effective = end;
        *uid = std::strtoul(effective, &end, 10);
        found = end != effective;
    }
    std::fclose(file);
    return found;
}

}  // namespace

std::uint32_t CurrentProcessId() { return static_cast<std::uint32_t>(getpid()); }

bool ProcessExists(std::uint32_t processId) {
    if (!IsSingleProcessId(processId)) return false;
    // EPERM: the process exists but belongs to another user.
    return kill(static_cast<pid_t>(processId), 0) == 0 || errno == EPERM;
}

std::uint32_t SessionIdOf(std::uint32_t processId) {
    if (!IsSingleProcessId(processId)) return 0;
    pid_t session = getsid(static_cast<pid_t>(processId));
    return session < 0 ? 0 : static_cast<std::uint32_t>(session);
}

std::vector<std::string> UsersOf(std::uint32_t processId) {
    if (processId == CurrentProcessId()) return {std::to_string(geteuid())};
    unsigned long uid = 0;
    if (!IsSingleProcessId(processId) || !EffectiveUidOf(processId, &uid)) return {};
    return {std::to_string(uid)};
}

std::vector<std::string> PrivilegedUsers() { return {"0"}; }

std::vector<std::uint32_t> RunningProcessIds() {
    std::vector<std::uint32_t> ids;
    DIR* directory = opendir("/proc");
    if (directory == nullptr) return ids;
    while (dirent* entry = readdir(directory)) {
        const char* name = entry->d_name;
        if (*name < '1' || *name > '9') continue;
        char* end = nullptr;
        unsigned long id = std::strtoul(name, &end, 10);
        if (*end == '\0' && id <= static_cast<unsigned long>(INT_MAX)) ids.push_back(static_cast<std::uint32_t>(id));
    }
    closedir(directory);
    return ids;
}

}  // namespace platform
}  // namespace tqlog

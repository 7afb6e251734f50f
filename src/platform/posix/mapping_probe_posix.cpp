#ifdef _WIN32
#error "mapping_probe_posix.cpp is the POSIX implementation; build src/platform/win32 on Windows"
#endif

#include "platform/mapping_probe.h"

#include <climits>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/posix/shm_name_posix.h"

namespace tqlog {
namespace platform {

MappingFacts ProbeMapping(const char* objectName) {
    MappingFacts facts;
    char shmName[NAME_MAX + 2];
    if (!ToShmName(objectName, shmName, sizeof(shmName))) return facts;
    char path[sizeof(kShmDirectory) + sizeof(shmName)];
    std::memcpy(path, kShmDirectory, sizeof(kShmDirectory) - 1);
    std::strcpy(path + sizeof(kShmDirectory) - 1, shmName);
    // The folder is open to everybody, so the owner of an object shows even
    // where the object itself may not be opened.
    struct stat status {};
    if (lstat(path, &status) != 0) return facts;
    facts.owner = std::to_string(status.st_uid);
    bool openable = S_ISREG(status.st_mode) && faccessat(AT_FDCWD, path, R_OK | W_OK, AT_EACCESS) == 0;
    facts.presence = openable ? MappingPresence::kPresent : MappingPresence::kRefused;
    return facts;
}

}  // namespace platform
}  // namespace tqlog

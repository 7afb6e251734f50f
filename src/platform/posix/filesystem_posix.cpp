#ifdef _WIN32
#error "filesystem_posix.cpp is the POSIX implementation; build src/platform/win32 on Windows"
#endif

#include "platform/filesystem.h"

#include <sys/stat.h>
#include <sys/types.h>

namespace tqlog {
namespace platform {

bool IsDirectory(const char* path) {
    if (path == nullptr || *path == '\0') return false;
    struct stat status {};
    return stat(path, &status) == 0 && S_ISDIR(status.st_mode);
}

bool IsFile(const char* path) {
    if (path == nullptr || *path == '\0') return false;
    struct stat status {};
    return stat(path, &status) == 0 && !S_ISDIR(status.st_mode);
}

bool MakeDirectory(const char* path) {
    if (path == nullptr || *path == '\0') return false;
    // The umask applies, as default security does on Windows.
    return mkdir(path, 0777) == 0;
}

}  // namespace platform
}  // namespace tqlog

// Directory test and creation through the shell path test and
// CreateDirectoryA with default security; the file test reads the attributes.
#ifndef _WIN32
#error "filesystem_win32.cpp is the Windows implementation of platform/filesystem.h"
#endif

#include "platform/filesystem.h"

#include <windows.h>
#include <shlwapi.h>

namespace tqlog {
namespace platform {

bool IsDirectory(const char* path) {
    return path != nullptr && PathIsDirectoryA(path) != FALSE;
}

bool IsFile(const char* path) {
    if (path == nullptr || *path == '\0') return false;
    DWORD attributes = GetFileAttributesA(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool MakeDirectory(const char* path) {
    return path != nullptr && CreateDirectoryA(path, nullptr) != FALSE;
}

}  // namespace platform
}  // namespace tqlog

// Directory test and creation through the shell path test and
// CreateDirectoryA with default security; the file test reads the attributes.
#ifndef _WIN32
#error "filesystem_win32.cpp is the Windows implementation of platform/filesystem.h"
#endif

#include "platform/filesystem.h"

#include <cstdint>
#include <new>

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

namespace {

FileRefusal RefusalOfOpenError(const char* path, DWORD error) {
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
        return FileRefusal::kMissing;
    case ERROR_ACCESS_DENIED:
        // A directory cannot be opened without backup semantics, and says so
        // as a refused access.
        return IsDirectory(path) ? FileRefusal::kDirectory : FileRefusal::kDenied;
    default:
        return FileRefusal::kUnreadable;
    }
}

}  // namespace

bool ReadRegularFile(const char* path, std::size_t maxSize, std::string* content,
                     FileRefusal* refusal) {
    FileRefusal ignored = FileRefusal::kNone;
    FileRefusal& why = refusal != nullptr ? *refusal : ignored;
    why = FileRefusal::kUnreadable;
    if (path == nullptr || *path == '\0' || content == nullptr) return false;
    content->clear();
    // Opening a pipe name does not wait for its server, and a directory
    // cannot be opened without backup semantics; the handle's type decides.
    HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        why = RefusalOfOpenError(path, GetLastError());
        return false;
    }
    LARGE_INTEGER size = {};
    if (GetFileType(file) != FILE_TYPE_DISK) {
        why = FileRefusal::kNotRegular;
    } else if (GetFileSizeEx(file, &size) == FALSE) {
        why = FileRefusal::kUnreadable;
    } else if (size.QuadPart < 0 || static_cast<std::uint64_t>(size.QuadPart) > maxSize) {
        why = FileRefusal::kTooLarge;
    } else {
        why = FileRefusal::kNone;
    }
    bool ok = why == FileRefusal::kNone;
    try {
        char buffer[4096];
        while (ok) {
            DWORD got = 0;
            if (!ReadFile(file, buffer, sizeof(buffer), &got, nullptr)) {
                ok = false;
                why = FileRefusal::kUnreadable;
                break;
            }
            if (got == 0) break;
            content->append(buffer, got);
            if (content->size() > maxSize) {
                ok = false;
                why = FileRefusal::kTooLarge;
            }
        }
    } catch (const std::bad_alloc&) {
        ok = false;
        why = FileRefusal::kUnreadable;
    }
    CloseHandle(file);
    if (!ok) content->clear();
    return ok;
}

}  // namespace platform
}  // namespace tqlog

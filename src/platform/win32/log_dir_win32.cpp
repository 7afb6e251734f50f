// Log files in a checked directory on Windows. Win32 has no open relative to
// a directory handle, so files are opened by their full path; what each open
// found is then judged by its handle: no reparse point (symbolic link or
// junction) is followed, the file is a plain disk file with one link, and an
// existing one belongs to this user. The directory handle serves to notice
// a directory renamed or replaced under the host.
#ifndef _WIN32
#error "log_dir_win32.cpp is the Windows implementation of platform/log_dir.h"
#endif

#include "platform/log_dir.h"

#include "platform/win32/sid_text_win32.h"

#include <new>
#include <vector>

#include <windows.h>
#include <aclapi.h>

namespace tqlog {
namespace platform {

namespace {

struct LogDir {
    HANDLE handle;
    // The directory's path with a trailing separator; empty for the current
    // directory.
    std::string prefix;
};

LogDir* Dir(DirHandle dir) { return reinterpret_cast<LogDir*>(dir); }

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The path without trailing separators ("c:\" keeps its own); "." for none.
std::string WithoutTrailingSeparator(const std::string& path) {
    std::string::size_type end = path.find_last_not_of("\\/");
    if (end == std::string::npos) return path.empty() ? "." : path.substr(0, 1);
    if (end == 1 && path[1] == ':') return path.substr(0, 3 <= path.size() ? 3 : 2);
    return path.substr(0, end + 1);
}

HANDLE OpenDirectoryHandle(const std::string& path, DWORD access) {
    return CreateFileA(WithoutTrailingSeparator(path).c_str(), access, kShareAll, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

bool Information(HANDLE handle, BY_HANDLE_FILE_INFORMATION* info) {
    return GetFileInformationByHandle(handle, info) != FALSE;
}

bool IsDirectoryNotLink(const BY_HANDLE_FILE_INFORMATION& info) {
    return (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
           (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
}

// The SIDs that count as this user: the token's user and the default owner
// it gives new objects (the Administrators group for an elevated
// administrator); for a directory also the Administrators group and
// LocalSystem, the owners of system folders (as root is on POSIX).
bool IsOurOwner(PSID owner, bool orSystem) {
    if (owner == nullptr) return false;
    bool ours = IsCurrentProcessUser(owner);
    if (!ours && orSystem) {
        for (WELL_KNOWN_SID_TYPE kind : {WinBuiltinAdministratorsSid, WinLocalSystemSid}) {
            unsigned char sid[SECURITY_MAX_SID_SIZE];
            DWORD size = sizeof(sid);
            if (CreateWellKnownSid(kind, nullptr, sid, &size) && EqualSid(sid, owner)) ours = true;
        }
    }
    return ours;
}

// The owner of what handle refers to is ours. A file system that keeps no
// owners (FAT) cannot say: that counts as ours, as every file there is.
bool OwnedByUs(HANDLE handle, bool orSystem) {
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    DWORD result = GetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                                   nullptr, nullptr, &descriptor);
    if (result != ERROR_SUCCESS) return result == ERROR_NOT_SUPPORTED;
    bool ours = IsOurOwner(owner, orSystem);
    LocalFree(descriptor);
    return ours;
}

bool OwnPlainFile(HANDLE handle) {
    BY_HANDLE_FILE_INFORMATION info = {};
    return GetFileType(handle) == FILE_TYPE_DISK && Information(handle, &info) &&
           (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0 &&
           info.nNumberOfLinks == 1 && OwnedByUs(handle, false);
}

bool IsPlainName(const std::string& name) {
    return !name.empty() && name.find_first_of("\\/:") == std::string::npos;
}

constexpr DWORD kAppendAccess = FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | READ_CONTROL;

HANDLE OpenAppending(const std::string& path, DWORD disposition) {
    return CreateFileA(path.c_str(), kAppendAccess, kShareAll, nullptr, disposition,
                       FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

// Something has the name: ours but refusing us (read-only), or another's,
// a directory or a link. Judged by a handle that reads only its owner.
LogFileOpen JudgeRefusal(const std::string& path) {
    HANDLE probe = CreateFileA(path.c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                               nullptr);
    if (probe == INVALID_HANDLE_VALUE) {
        return GetFileAttributesA(path.c_str()) == INVALID_FILE_ATTRIBUTES ? LogFileOpen::kFailed
                                                                           : LogFileOpen::kTaken;
    }
    LogFileOpen status = OwnPlainFile(probe) ? LogFileOpen::kFailed : LogFileOpen::kTaken;
    CloseHandle(probe);
    return status;
}

std::int64_t NanosecondsSince1970(const FILETIME& time) {
    ULARGE_INTEGER ticks;
    ticks.LowPart = time.dwLowDateTime;
    ticks.HighPart = time.dwHighDateTime;
    return (static_cast<std::int64_t>(ticks.QuadPart) - 116444736000000000ll) * 100;
}

}  // namespace

DirHandle OpenLogDirectory(const std::string& path) {
    HANDLE handle = OpenDirectoryHandle(path, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | READ_CONTROL);
    if (handle == INVALID_HANDLE_VALUE) return kNoDir;
    BY_HANDLE_FILE_INFORMATION info = {};
    LogDir* dir = nullptr;
    if (Information(handle, &info) && IsDirectoryNotLink(info) && OwnedByUs(handle, true)) {
        dir = new (std::nothrow) LogDir{handle, std::string()};
    }
    if (dir == nullptr) {
        CloseHandle(handle);
        return kNoDir;
    }
    try {
        if (!path.empty()) {
            dir->prefix = path;
            if (path.back() != '\\' && path.back() != '/') dir->prefix += '\\';
        }
    } catch (const std::bad_alloc&) {
        CloseLogDirectory(reinterpret_cast<DirHandle>(dir));
        return kNoDir;
    }
    return reinterpret_cast<DirHandle>(dir);
}

bool NamesLogDirectory(DirHandle dir, const std::string& path) {
    if (dir == kNoDir) return false;
    HANDLE named = OpenDirectoryHandle(path, FILE_READ_ATTRIBUTES);
    if (named == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION now = {};
    BY_HANDLE_FILE_INFORMATION opened = {};
    bool same = Information(named, &now) && Information(Dir(dir)->handle, &opened) &&
                IsDirectoryNotLink(now) && now.dwVolumeSerialNumber == opened.dwVolumeSerialNumber &&
                now.nFileIndexHigh == opened.nFileIndexHigh && now.nFileIndexLow == opened.nFileIndexLow;
    CloseHandle(named);
    return same;
}

void CloseLogDirectory(DirHandle dir) {
    if (dir == kNoDir) return;
    CloseHandle(Dir(dir)->handle);
    delete Dir(dir);
}

FileHandle OpenLogFile(DirHandle dir, const std::string& name, bool fresh, long /*group*/,
                       LogFileOpen* status) {
    *status = LogFileOpen::kFailed;
    if (dir == kNoDir || !IsPlainName(name)) return kNoFile;
    std::string path;
    try {
        path = Dir(dir)->prefix + name;
    } catch (const std::bad_alloc&) {
        return kNoFile;
    }
    HANDLE file = OpenAppending(path, fresh ? CREATE_NEW : OPEN_EXISTING);
    bool created = fresh;
    if (file == INVALID_HANDLE_VALUE && !fresh && GetLastError() == ERROR_FILE_NOT_FOUND) {
        // Gone since the last record: started again under its name.
        file = OpenAppending(path, CREATE_NEW);
        created = true;
    }
    if (file == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) {
            *status = LogFileOpen::kTaken;
        } else if (GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES) {
            // Something has the name and refused us (CREATE_NEW over a
            // directory is refused as access denied).
            *status = fresh ? LogFileOpen::kTaken : JudgeRefusal(path);
        }
        return kNoFile;
    }
    // A file made now is ours; one found must prove it. Either way it must
    // be a plain disk file (not a pipe or device name, not a link).
    if (created ? GetFileType(file) != FILE_TYPE_DISK : !OwnPlainFile(file)) {
        CloseHandle(file);
        *status = LogFileOpen::kTaken;
        return kNoFile;
    }
    *status = LogFileOpen::kOpened;
    return reinterpret_cast<FileHandle>(file);
}

bool ListOwnFiles(DirHandle dir, std::vector<LogDirEntry>* entries) {
    entries->clear();
    if (dir == kNoDir) return false;
    const std::string& prefix = Dir(dir)->prefix;
    WIN32_FIND_DATAA found = {};
    HANDLE search = FindFirstFileA((prefix + "*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND;
    try {
        do {
            if ((found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
                continue;
            }
            std::string path = prefix + found.cFileName;
            HANDLE file = CreateFileA(path.c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
            if (file == INVALID_HANDLE_VALUE) continue;
            const bool ours = OwnedByUs(file, false);
            CloseHandle(file);
            if (!ours) continue;
            LogDirEntry entry;
            entry.name = found.cFileName;
            entry.size = (static_cast<std::uint64_t>(found.nFileSizeHigh) << 32) | found.nFileSizeLow;
            entry.modified = NanosecondsSince1970(found.ftLastWriteTime);
            entries->push_back(std::move(entry));
        } while (FindNextFileA(search, &found));
    } catch (...) {
        FindClose(search);
        throw;
    }
    FindClose(search);
    return true;
}

bool RemoveOwnFile(DirHandle dir, const std::string& name) {
    if (dir == kNoDir || !IsPlainName(name)) return false;
    std::string path;
    try {
        path = Dir(dir)->prefix + name;
    } catch (const std::bad_alloc&) {
        return false;
    }
    // Judged and removed through one handle: what was checked is what goes.
    HANDLE file = CreateFileA(path.c_str(), DELETE | READ_CONTROL | FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                              OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION info = {};
    bool removed = false;
    if (Information(file, &info) &&
        (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0 &&
        OwnedByUs(file, false)) {
        FILE_DISPOSITION_INFO disposition = {};
        disposition.DeleteFile = TRUE;
        removed = SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof(disposition)) != FALSE;
    }
    CloseHandle(file);
    return removed;
}

std::string DefaultLogDirectory() {
    return "c:\\tqlogdir\\";
}

void PrepareDefaultLogDirectory(long /*group*/) {
    // One level below the drive's root; per-user folders and groups are
    // a matter of the access lists the administrator sets there.
    CreateDirectoryA("c:\\tqlogdir", nullptr);
}

}  // namespace platform
}  // namespace tqlog

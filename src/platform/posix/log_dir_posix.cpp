// Log files relative to an opened directory descriptor (openat and friends).
// Everything is judged by what was opened (fstat of the descriptor), never
// by a look at the name before the open, so nothing can be swapped in
// between.
#ifdef _WIN32
#error "log_dir_posix.cpp is the POSIX implementation; build src/platform/win32 on Windows"
#endif

#include "platform/log_dir.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace tqlog {
namespace platform {

namespace {

constexpr char kSharedParent[] = "/var/tmp/tqlogdir";

int Fd(DirHandle dir) { return static_cast<int>(dir); }

int OpenRetrying(int at, const char* name, int flags, mode_t mode = 0) {
    int fd;
    do {
        fd = openat(at, name, flags, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// The path without its trailing separators, so that O_NOFOLLOW applies to
// the last component ("dir/" would follow a link called dir); "." for none.
std::string WithoutTrailingSlash(const std::string& path) {
    std::string::size_type end = path.find_last_not_of('/');
    if (end == std::string::npos) return path.empty() ? "." : "/";
    return path.substr(0, end + 1);
}

bool AcceptableDirectory(const struct stat& status) {
    if (!S_ISDIR(status.st_mode)) return false;
    if (status.st_uid != geteuid() && status.st_uid != 0) return false;
    // In a directory others may write to, they may rename and replace what
    // is in it; the sticky right keeps them to their own entries.
    return (status.st_mode & S_IWOTH) == 0 || (status.st_mode & S_ISVTX) != 0;
}

// A file we may append to: our own plain file that no one else can write,
// and with one link only, since a hard link planted under our name could
// lead to another file of ours (or, for root, of anyone's).
bool OwnPlainFile(const struct stat& status) {
    return S_ISREG(status.st_mode) && status.st_uid == geteuid() && status.st_nlink == 1 &&
           (status.st_mode & S_IWOTH) == 0;
}

constexpr int kAppendFlags = O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// Creates name exclusively; -1 with errno EEXIST when anything has the name.
int CreateFresh(int dir, const char* name, long group) {
    int fd = OpenRetrying(dir, name, kAppendFlags | O_CREAT | O_EXCL, 0600);
    if (fd >= 0 && group >= 0 && fchown(fd, static_cast<uid_t>(-1), static_cast<gid_t>(group)) == 0) {
        // The group first, the read right after: never readable by a group
        // that was not meant. Past the umask, since the group was asked for.
        fchmod(fd, 0640);
    }
    return fd;
}

// The effective user's name, or its number when it has none that can name
// a folder.
std::string LookUpUserFolderName(uid_t user) {
    std::string name;
    std::vector<char> buffer(16384);
    struct passwd entry {};
    struct passwd* found = nullptr;
    if (getpwuid_r(user, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_name != nullptr) {
        name = found->pw_name;
    }
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
        name = std::to_string(static_cast<unsigned long>(user));
    }
    return name;
}

// The name service is asked once, when the library is loaded: glibc's
// getpwuid_r dereferences null when it runs out of memory, and a forked
// child of a threaded host must not enter it. A process that changed its
// effective user since (a service giving up root) asks again.
struct UserAtLoad {
    uid_t user = geteuid();
    std::string folder = LookUpUserFolderName(user);
};
const UserAtLoad kUserAtLoad;

std::string UserFolderName() {
    const uid_t user = geteuid();
    return user == kUserAtLoad.user ? kUserAtLoad.folder : LookUpUserFolderName(user);
}

}  // namespace

DirHandle OpenLogDirectory(const std::string& path) {
    std::string name = WithoutTrailingSlash(path);
    int fd = OpenRetrying(AT_FDCWD, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return kNoDir;
    struct stat status {};
    if (fstat(fd, &status) != 0 || !AcceptableDirectory(status)) {
        close(fd);
        return kNoDir;
    }
    return static_cast<DirHandle>(fd);
}

bool NamesLogDirectory(DirHandle dir, const std::string& path) {
    if (dir == kNoDir) return false;
    struct stat opened {};
    struct stat named {};
    std::string name = WithoutTrailingSlash(path);
    return fstat(Fd(dir), &opened) == 0 && lstat(name.c_str(), &named) == 0 &&
           S_ISDIR(named.st_mode) && opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

void CloseLogDirectory(DirHandle dir) {
    if (dir != kNoDir) close(Fd(dir));
}

FileHandle OpenLogFile(DirHandle dir, const std::string& name, bool fresh, long group,
                       LogFileOpen* status) {
    *status = LogFileOpen::kFailed;
    if (dir == kNoDir || name.empty() || name.find('/') != std::string::npos) return kNoFile;
    const char* file = name.c_str();
    int fd;
    if (fresh) {
        fd = CreateFresh(Fd(dir), file, group);
        if (fd < 0) {
            if (errno == EEXIST) *status = LogFileOpen::kTaken;
            return kNoFile;
        }
        *status = LogFileOpen::kOpened;
        return static_cast<FileHandle>(fd);
    }
    fd = OpenRetrying(Fd(dir), file, kAppendFlags);
    // Gone since the last record (moved or deleted): started again under
    // its name; someone else may take the name meanwhile, then look again.
    if (fd < 0 && errno == ENOENT) {
        fd = CreateFresh(Fd(dir), file, group);
        if (fd < 0 && errno == EEXIST) fd = OpenRetrying(Fd(dir), file, kAppendFlags);
    }
    struct stat found {};
    if (fd < 0) {
        // A link (ELOOP), a FIFO without a reader (ENXIO), a directory, or a
        // file we may not open: which of them the entry itself tells. Our own
        // file that refuses us (made read-only) stays ours: the record is
        // dropped and the name tried again, as for any failed open.
        if (fstatat(Fd(dir), file, &found, AT_SYMLINK_NOFOLLOW) == 0 && !OwnPlainFile(found)) {
            *status = LogFileOpen::kTaken;
        }
        return kNoFile;
    }
    // Opened, but perhaps a FIFO someone reads, or a file root may open but
    // that is not ours.
    if (fstat(fd, &found) != 0 || !OwnPlainFile(found)) {
        close(fd);
        *status = LogFileOpen::kTaken;
        return kNoFile;
    }
    *status = LogFileOpen::kOpened;
    return static_cast<FileHandle>(fd);
}

bool ListOwnFiles(DirHandle dir, std::vector<LogDirEntry>* entries) {
    entries->clear();
    if (dir == kNoDir) return false;
    // A descriptor of its own for the listing: closedir closes it, and the
    // position of a shared one would move under the next listing.
    int fd = OpenRetrying(Fd(dir), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    DIR* listing = fdopendir(fd);
    if (listing == nullptr) {
        close(fd);
        return false;
    }
    const uid_t user = geteuid();
    try {
        while (struct dirent* entry = readdir(listing)) {
            struct stat status {};
            if (fstatat(fd, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) continue;
            if (!S_ISREG(status.st_mode) || status.st_uid != user) continue;
            LogDirEntry found;
            found.name = entry->d_name;
            found.size = static_cast<std::uint64_t>(status.st_size);
            found.modified = static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1000000000 +
                             status.st_mtim.tv_nsec;
            entries->push_back(std::move(found));
        }
    } catch (...) {
        closedir(listing);
        throw;
    }
    closedir(listing);
    return true;
}

bool RemoveOwnFile(DirHandle dir, const std::string& name) {
    if (dir == kNoDir || name.empty() || name.find('/') != std::string::npos) return false;
    // Looked at again just before: where others cannot replace our entries
    // (the directory checks), the name still holds this file when it goes.
    struct stat status {};
    if (fstatat(Fd(dir), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) return false;
    if (!S_ISREG(status.st_mode) || status.st_uid != geteuid()) return false;
    return unlinkat(Fd(dir), name.c_str(), 0) == 0;
}

std::string DefaultLogDirectory() {
    return std::string(kSharedParent) + "/" + UserFolderName() + "/";
}

void PrepareDefaultLogDirectory(long group) {
    if (mkdir(kSharedParent, 0700) != 0 && errno != EEXIST) return;
    int parent = OpenRetrying(AT_FDCWD, kSharedParent, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (parent < 0) return;
    struct stat status {};
    // Ours (made just now, or by an earlier version as 0755): every user
    // must be able to make his own folder in it, and none may remove
    // another's. Someone else's is left as it is.
    if (fstat(parent, &status) == 0 && status.st_uid == geteuid() &&
        (status.st_mode & 07777) != 01777) {
        fchmod(parent, 01777);
    }
    const std::string user = UserFolderName();
    if (mkdirat(parent, user.c_str(), 0700) == 0 && group >= 0) {
        int own = OpenRetrying(parent, user.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (own >= 0) {
            if (fchown(own, static_cast<uid_t>(-1), static_cast<gid_t>(group)) == 0) fchmod(own, 0750);
            close(own);
        }
    }
    close(parent);
}

}  // namespace platform
}  // namespace tqlog

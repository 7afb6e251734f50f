/*
 * Tests what a path names, makes directories and reads whole files into memory under a size limit.
 * The reader opens first and then judges the descriptor with fstat, so type and size belong to the
 * very file it reads, even if the name changes meanwhile. A refusal comes from errno when the open
 * fails, and from the type, size or reading once it is open.
 */
#ifdef _WIN32
#error "filesystem_posix.cpp is the POSIX implementation; build src/platform/win32 on Windows"
#endif

#include "platform/filesystem.h"

#include <cerrno>
#include <cstdint>
#include <new>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace tqlog {
namespace platform {

bool IsDirectory(const char* path) {
    if (path == nullptr || *path == '\0') return false;
    struct stat status {};
    return stat(path, &status) == 0 && S_ISDIR(status.st_mode);
}

// Whatever exists and is no directory counts, so a FIFO passes here though ReadRegularFile refuses
// it as kNotRegular.
bool IsFile(const char* path) {
    if (path == nullptr || *path == '\0') return false;
    struct stat status {};
    return stat(path, &status) == 0 && !S_ISDIR(status.st_mode);
}

// One level only: false when the parent is missing, and also when the path already exists.
bool MakeDirectory(const char* path) {
    if (path == nullptr || *path == '\0') return false;
    // The umask applies, as default security does on Windows.
    return mkdir(path, 0777) == 0;
}

namespace {

FileRefusal RefusalOfOpenError(int error) {
    switch (error) {
    case ENOENT:
    case ENOTDIR:
        return FileRefusal::kMissing;
    case EACCES:
    case EPERM:
        return FileRefusal::kDenied;
    default:
        return FileRefusal::kUnreadable;
    }
}

FileRefusal RefusalOfType(const struct stat& status, std::size_t maxSize) {
    if (S_ISDIR(status.st_mode)) return FileRefusal::kDirectory;
    if (!S_ISREG(status.st_mode)) return FileRefusal::kNotRegular;
    if (status.st_size < 0 || static_cast<std::uint64_t>(status.st_size) > maxSize) {
        return FileRefusal::kTooLarge;
    }
    return FileRefusal::kNone;
}

}  // namespace

bool ReadRegularFile(const char* path, std::size_t maxSize, std::string* content,
                     FileRefusal* refusal) {
    FileRefusal ignored = FileRefusal::kNone;
    FileRefusal& why = refusal != nullptr ? *refusal : ignored;
    // Set before the arguments are checked, so that a null or empty path also leaves a reason.
    why = FileRefusal::kUnreadable;
    if (path == nullptr || *path == '\0' || content == nullptr) return false;
    content->clear();
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a
    // writer for ever. O_NOCTTY: a terminal must not become ours.
    int fd = -1;
    do {
        fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        why = RefusalOfOpenError(errno);
        return false;
    }
    struct stat status {};
    why = fstat(fd, &status) == 0 ? RefusalOfType(status, maxSize) : FileRefusal::kUnreadable;
    bool ok = why == FileRefusal::kNone;
    try {
        char buffer[4096];
        // The limit is tested after each append, so content passes it by at most one buffer: with
        // maxSize 5000, a file grown to 9000 stops at 8192.
        while (ok) {
            ssize_t got = read(fd, buffer, sizeof(buffer));
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) {
                ok = got == 0;
                if (!ok) why = FileRefusal::kUnreadable;
                break;
            }
            content->append(buffer, static_cast<std::size_t>(got));
            // The file may grow while it is read.
            if (content->size() > maxSize) {
                ok = false;
                why = FileRefusal::kTooLarge;
            }
        }
    } catch (const std::bad_alloc&) {
        // Caught here so that the descriptor is still closed and the partial content dropped.
        ok = false;
        why = FileRefusal::kUnreadable;
    }
    close(fd);
    if (!ok) content->clear();
    return ok;
}

}  // namespace platform
}  // namespace tqlog

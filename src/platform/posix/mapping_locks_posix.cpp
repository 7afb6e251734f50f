/*
 * Turns single-byte open file description locks and file status into answers about who still holds
 * a shared memory object. Setting and probing a lock build their request the same way, so both
 * address the same byte. No state is kept here: it lives in the kernel's locks and in the object's
 * mode, times and inode.
 */
#ifdef _WIN32
#error "mapping_locks_posix.cpp is POSIX code"
#endif

#include "platform/posix/mapping_locks_posix.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "platform/posix/shm_name_posix.h"

namespace tqlog {
namespace platform {

namespace {

struct flock LockOf(off_t byte, short type) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = byte;
    lock.l_len = 1;
    lock.l_pid = 0;  // required for OFD locks
    return lock;
}

}  // namespace

bool SetLockAt(int fd, off_t byte, short type, bool wait) {
    struct flock lock = LockOf(byte, type);
    for (;;) {
        if (fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &lock) == 0) return true;
        if (errno != EINTR) return false;
    }
}

bool HasWriter(int fd) {
    struct flock lock = LockOf(kWriterByte, F_WRLCK);
    if (fcntl(fd, F_OFD_GETLK, &lock) != 0) return true;
    // The kernel overwrites the type with F_UNLCK when nothing conflicts; a write request
    // conflicts even with shared locks, but not with this description's own.
    return lock.l_type != F_UNLCK;
}

void MarkFoundEnded(int fd) {
    struct stat status {};
    if (fstat(fd, &status) != 0 || (status.st_mode & kFoundEnded) != 0) return;
    // Time before mark: if setting the time fails, the object stays unmarked and a later finder
    // can try again.
    if (futimens(fd, nullptr) == 0) fchmod(fd, (status.st_mode & 0777) | kFoundEnded);
}

bool NameRefersTo(int fd, const char* shmName) {
    char path[sizeof(kShmDirectory) + 256];
    // Names of up to 255 characters pass, leaving room for the terminator.
    if (std::strlen(shmName) >= sizeof(path) - sizeof(kShmDirectory)) return false;
    std::memcpy(path, kShmDirectory, sizeof(kShmDirectory) - 1);
    std::strcpy(path + sizeof(kShmDirectory) - 1, shmName);
    struct stat opened {};
    struct stat named {};
    if (fstat(fd, &opened) != 0 || stat(path, &named) != 0) return false;
    // The open descriptor keeps its inode from being reused, so a recreated name compares unequal.
    return opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

bool ShmOpen(const char* shmName, int flags, int* fd) {
    for (;;) {
        *fd = shm_open(shmName, flags | O_CLOEXEC, 0600);
        if (*fd >= 0) return true;
        if (errno != EINTR) return false;
    }
}

}  // namespace platform
}  // namespace tqlog

// The lock protocol that keeps the Windows lifetime of shared mappings on
// POSIX (shared_mapping_posix.cpp tells it in full), for the mappings
// themselves and for the listing and sweep of ended ones.
#ifndef TQLOG_PLATFORM_POSIX_MAPPING_LOCKS_POSIX_H
#define TQLOG_PLATFORM_POSIX_MAPPING_LOCKS_POSIX_H

#ifdef _WIN32
#error "mapping_locks_posix.h belongs to the POSIX platform layer"
#endif

#include <sys/stat.h>
#include <sys/types.h>

namespace tqlog {
namespace platform {

// The byte every holder locks, and the one only writing holders lock.
constexpr off_t kHolderByte = 0;
constexpr off_t kWriterByte = 1;
// The mark of an ended object that has been found: the owner's execute bit,
// which no object of ours has otherwise.
constexpr mode_t kFoundEnded = S_IXUSR;

// An open file description lock of type (F_RDLCK, F_WRLCK) on one byte;
// wait: whether to wait for a conflicting one. Retried on EINTR.
bool SetLockAt(int fd, off_t byte, short type, bool wait);
inline bool SetLock(int fd, short type, bool wait) { return SetLockAt(fd, kHolderByte, type, wait); }

// Whether another description holds the object as a writer. Asked without
// taking a lock, so it works on a read-only descriptor too; an answer that
// cannot be had counts as a writer.
bool HasWriter(int fd);

// Starts the age of an ended object that nobody holds, once: its
// modification time becomes now, and it gets kFoundEnded. Only its owner (or
// root) can; for others it stays unfound.
void MarkFoundEnded(int fd);

// Whether the name (shm_open form) still refers to the object behind fd.
bool NameRefersTo(int fd, const char* shmName);

// shm_open with O_CLOEXEC, owner-only for a new object, retried on EINTR.
bool ShmOpen(const char* shmName, int flags, int* fd);

}  // namespace platform
}  // namespace tqlog

#endif

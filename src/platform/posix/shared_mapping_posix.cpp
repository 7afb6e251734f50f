#ifdef _WIN32
#error "shared_mapping_posix.cpp is the POSIX implementation; build src/platform/win32 on Windows"
#endif

// POSIX shared memory outlives its processes; Windows file mappings die with
// their last handle. The Windows lifetime is kept with open file description
// locks on two bytes of each object:
//
// - every holder keeps a shared lock on byte 0 while it holds the object,
//   and takes it before it reads or writes a byte; a writing holder (Open,
//   Create) keeps one on byte 1 as well;
// - a holder that gets the exclusive lock on byte 0 without waiting is the
//   only one: on creation the object is new or ended and is cleared;
// - a writing holder that gets the exclusive lock on byte 1 on close is the
//   last writing one and removes the name: readers still holding the object
//   keep their views of it;
// - an object with no lock on byte 1 is ended: its writers are gone without
//   closing it (crashed, killed). Readers open it for reading only and never
//   remove it; a writing holder that needs the name removes it and creates a
//   new object; the sweep reclaims it by age and size. Its age counts from
//   when it was first found ended with nobody holding it: that finder gives
//   it the time as its modification time and the owner's execute bit, which
//   no object of ours has otherwise, as the mark that it was found;
// - after locking, a holder checks that the name still refers to the object
//   it opened, since a last holder may have removed it in between.
//
// Exclusive locks are only ever tried, never waited for, and are held for a
// few system calls; shared locks wait for them. So no lock waits for long,
// and nothing can deadlock. OFD locks belong to the open file description,
// not to the process, so two holders in one process exclude each other like
// two processes do, and closing some other descriptor of the same object
// drops nothing.
//
// A forked child shares its parent's open file descriptions, and with them
// the parent's lock: its "exclusive" lock would only convert the parent's
// own, and its unlink would remove the name of a live parent. So only the
// process that opened an object ever locks or unlinks through it.

#include "platform/shared_mapping.h"
#include "platform/process_lookup.h"
#include "platform/posix/mapping_locks_posix.h"
#include "platform/posix/shm_name_posix.h"
#include "platform/posix/view_guard_posix.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>
#include <unistd.h>

namespace tqlog {
namespace platform {

namespace {

constexpr mode_t kOwnerOnly = 0600;
constexpr mode_t kGroupReads = 0640;
constexpr mode_t kGroupWrites = 0660;
// Each retry means that a last holder removed the name between our open and
// our lock; a handful in a row would already be remarkable.
constexpr int kMaxAttempts = 64;

int FdOf(std::uintptr_t handle) { return static_cast<int>(handle - 1); }

enum class Hold {
    kRetry,    // the name was removed or replaced after our open
    kRefused,  // no lock could be taken (without waiting, when asked not to)
    kShared,   // others hold the object too; we hold a shared lock
    kAlone,    // we hold the exclusive lock: nobody else holds the object
};

// wait: whether to wait for a holder's exclusive lock. Those are held for a
// few system calls only, by holders that follow these rules; a reader that
// must answer at once does not wait for one that does not.
Hold TakeHold(int fd, const char* shmName, bool wait = true) {
    // Trying the exclusive lock first keeps two creators of a fresh object
    // from both taking shared locks before either has sized it: one gets the
    // exclusive lock and prepares the object, the other waits for it.
    bool alone = SetLock(fd, F_WRLCK, false);
    if (!alone) {
        if (!SetLock(fd, F_RDLCK, wait)) return Hold::kRefused;
        // The holder we waited for may have been the last other one (it
        // crashed, or it removed the name and the check below catches that).
        alone = SetLock(fd, F_WRLCK, false);
    }
    if (!NameRefersTo(fd, shmName)) return Hold::kRetry;
    return alone ? Hold::kAlone : Hold::kShared;
}

// Joins the writing holders of an object this holder holds already (its
// shared holder lock taken): kShared, now one of them (closing writers hold
// the writer lock exclusively for a moment); kAlone when it has none, an
// ended object: the exclusive writer lock is then held, and while it is,
// nobody else can remove the name, so the caller may; kRetry when the name
// went meanwhile.
Hold JoinWriters(int fd, const char* shmName) {
    if (SetLockAt(fd, kWriterByte, F_WRLCK, false)) {
        return NameRefersTo(fd, shmName) ? Hold::kAlone : Hold::kRetry;
    }
    if (!SetLockAt(fd, kWriterByte, F_RDLCK, true)) return Hold::kRefused;
    return NameRefersTo(fd, shmName) ? Hold::kShared : Hold::kRetry;
}

// Every object of ours is a regular file that only its owner, and the group
// it is shared with, may open; one that everybody may open is not ours
// (someone planted it), and writing logs into it would hand them over. Only
// the owner (or root) can have given an object its group and mode.
bool LooksLikeOurs(int fd) {
    struct stat status {};
    return fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && (status.st_mode & 007) == 0;
}

bool OwnedByCurrentUser(int fd) {
    struct stat status {};
    return fstat(fd, &status) == 0 && status.st_uid == geteuid();
}

// Prepares an object that nobody else holds as a new one of `size` zero
// bytes, owner-only whatever the umask, and downgrades to the holder's
// shared lock.
bool PrepareAsNew(int fd, std::size_t size) {
    if (fchmod(fd, kOwnerOnly) != 0) return false;
    if (ftruncate(fd, 0) != 0) return false;
    if (ftruncate(fd, static_cast<off_t>(size)) != 0) return false;
    return SetLock(fd, F_RDLCK, false);
}

// Gives an object of ours the access asked for: owner only first, then the
// group, then the group's mode, so that it is never open to more than asked.
// A group the system does not let us give (not one of ours) leaves it owner
// only.
void ApplyAccess(int fd, const MappingAccess& access) {
    if (fchmod(fd, kOwnerOnly) != 0 || !access.withGroup) return;
    if (fchown(fd, static_cast<uid_t>(-1), static_cast<gid_t>(access.groupId)) != 0) return;
    fchmod(fd, access.groupWrites ? kGroupWrites : kGroupReads);
}

// Free bytes of a shared memory file system; a tmpfs mounted without a size
// limit reports no blocks at all.
std::uint64_t RoomOf(const struct statvfs& fs) {
    if (fs.f_blocks == 0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(fs.f_bavail) * static_cast<std::uint64_t>(fs.f_frsize);
}

// Gives the bytes memory of their own. The object's size stays as it is,
// also for bytes past its end (someone may have cut it). A file system that
// cannot allocate ahead (tmpfs can) leaves the bytes as they are: a page
// that falls short there is caught by the view's SIGBUS guard instead.
bool Allocate(int fd, std::size_t offset, std::size_t length) {
    for (;;) {
        if (fallocate(fd, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(offset), static_cast<off_t>(length)) == 0) {
            return true;
        }
        if (errno == EOPNOTSUPP || errno == ENOSYS) return true;
        if (errno != EINTR) return false;
    }
}

// A new object's pages get memory only when they are first touched, and a
// page that the file system cannot back then raises SIGBUS in whoever
// touches it. So a new object must fit in the room there is now (its pages
// are not reserved: memory grows as it is used, and a writer backs each
// stretch before it writes it, see Back), and its first page, which every
// user writes at once, is backed here.
bool FitsInFileSystem(int fd, std::size_t size) {
    struct statvfs fs {};
    if (fstatvfs(fd, &fs) == 0 && RoomOf(fs) < size) return false;
    long page = sysconf(_SC_PAGESIZE);
    std::size_t first = page > 0 ? static_cast<std::size_t>(page) : 4096;
    return Allocate(fd, 0, size < first ? size : first);
}

bool IsThisProcess(std::uint32_t pid) { return pid == static_cast<std::uint32_t>(getpid()); }

// Whether the object's owner is one of owners (the text form of UsersOf).
bool OwnedByOneOf(int fd, const std::vector<std::string>& owners) {
    struct stat status {};
    if (fstat(fd, &status) != 0) return false;
    const std::string owner = std::to_string(status.st_uid);
    for (const std::string& each : owners) {
        if (each == owner) return true;
    }
    return false;
}

}  // namespace

SharedMapping::~SharedMapping() { Close(); }

bool SharedMapping::Open(const char* objectName, MappingOwner owner) {
    if (owner == MappingOwner::kAnyone) return OpenExisting(objectName, nullptr, false);
    const std::vector<std::string> self = UsersOf(CurrentProcessId());
    return OpenExisting(objectName, &self, false);
}

bool SharedMapping::OpenForReading(const char* objectName, const std::vector<std::string>& owners) {
    return OpenExisting(objectName, owners.empty() ? nullptr : &owners, true);
}

bool SharedMapping::OpenExisting(const char* objectName, const std::vector<std::string>* owners,
                                 bool forReading) {
    Close();
    if (!ToShmName(objectName, name_, sizeof(name_))) return false;
    for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
        int fd = -1;
        // A read-only descriptor cannot take an exclusive lock, so its
        // holder never counts itself the only one (TakeHold).
        bool readOnly = false;
        if (!ShmOpen(name_, O_RDWR, &fd)) {
            if (!forReading || errno != EACCES || !ShmOpen(name_, O_RDONLY, &fd)) break;
            readOnly = true;
        }
        // Before the lock: another user's object may be locked for ever.
        if (owners != nullptr && !OwnedByOneOf(fd, *owners)) {
            close(fd);
            break;
        }
        // A reader must answer at once; a writer waits for a holder that has
        // the exclusive lock for a moment.
        Hold hold = TakeHold(fd, name_, !forReading);
        if (hold == Hold::kRetry) {
            close(fd);
            continue;
        }
        if (hold == Hold::kRefused || !LooksLikeOurs(fd)) {
            close(fd);
            break;
        }
        // Alone, nobody else holds it, a writer least of all.
        const bool ended = forReading && (hold == Hold::kAlone || !HasWriter(fd));
        if (ended) {
            // The records of a writer that ended without closing: kept for
            // reading, never cleared or removed by a reader.
            if (hold == Hold::kAlone) {
                MarkFoundEnded(fd);
                SetLock(fd, F_RDLCK, false);
            }
            readOnly = true;
        } else if (!forReading) {
            Hold writing = hold == Hold::kAlone ? Hold::kAlone : JoinWriters(fd, name_);
            if (writing == Hold::kAlone) {
                // Ended: on Windows it would have gone with its last writer.
                // The name is needed again (readers keep their views).
                shm_unlink(name_);
                close(fd);
                break;
            }
            if (writing != Hold::kShared) {
                close(fd);
                if (writing == Hold::kRetry) continue;
                break;
            }
        }
        handle_ = static_cast<std::uintptr_t>(fd) + 1;
        holderPid_ = static_cast<std::uint32_t>(getpid());
        readOnly_ = readOnly;
        writer_ = !forReading;
        ended_ = ended;
        return true;
    }
    name_[0] = '\0';
    return false;
}

bool SharedMapping::Create(const char* objectName, std::size_t size, MappingOwner owner,
                           const MappingAccess& access) {
    Close();
    if (size == 0 || size > static_cast<std::size_t>(std::numeric_limits<off_t>::max())) return false;
    if (!ToShmName(objectName, name_, sizeof(name_))) return false;
    for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
        int fd = -1;
        if (!ShmOpen(name_, O_RDWR | O_CREAT, &fd)) break;
        if (owner == MappingOwner::kCurrentUser && !OwnedByCurrentUser(fd)) {
            // Another user's object (only root can open one 0600): a stale
            // one, which nobody holds, gives way to a fresh object of ours;
            // a held one is refused, without waiting for its lock.
            bool stale = SetLock(fd, F_WRLCK, false) && NameRefersTo(fd, name_) &&
                         shm_unlink(name_) == 0;
            close(fd);
            if (stale) continue;
            break;
        }
        Hold hold = TakeHold(fd, name_);
        if (hold == Hold::kRetry) {
            close(fd);
            continue;
        }
        if (hold == Hold::kRefused) {
            close(fd);
            break;
        }
        if (hold == Hold::kAlone) {
            struct stat status {};
            if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
                close(fd);
                break;
            }
            if (status.st_uid != geteuid()) {
                // A stale object of another user (only root gets here): a
                // fresh object of our own takes its place, so that its owner
                // cannot read what we write.
                bool removed = shm_unlink(name_) == 0;
                close(fd);
                if (!removed) break;
                continue;
            }
            // Nobody holds the writer byte either; it is taken before the
            // object is shared, so that no holder ever sees it writerless.
            if (!SetLockAt(fd, kWriterByte, F_RDLCK, false) || !PrepareAsNew(fd, size) ||
                !FitsInFileSystem(fd, size)) {
                // Nobody else holds it, so nobody is left with a half-made
                // object either.
                shm_unlink(name_);
                close(fd);
                break;
            }
            ApplyAccess(fd, access);
            createdFresh_ = true;
        } else if (!LooksLikeOurs(fd)) {
            close(fd);
            break;
        } else {
            Hold writing = JoinWriters(fd, name_);
            if (writing == Hold::kAlone) {
                // Ended, and held by readers only: a new object takes the
                // name, the readers keep the old one.
                shm_unlink(name_);
                close(fd);
                continue;
            }
            if (writing != Hold::kShared) {
                close(fd);
                if (writing == Hold::kRetry) continue;
                break;
            }
            // Ours from an earlier holder: the access is this holder's.
            if (OwnedByCurrentUser(fd)) ApplyAccess(fd, access);
        }
        handle_ = static_cast<std::uintptr_t>(fd) + 1;
        holderPid_ = static_cast<std::uint32_t>(getpid());
        writer_ = true;
        return true;
    }
    name_[0] = '\0';
    return false;
}

void* SharedMapping::Map(std::size_t size) {
    if (handle_ == 0 || view_ != nullptr || size == 0) return nullptr;
    // Never more than the object holds: touching a page beyond its end
    // would kill the process with SIGBUS.
    struct stat status {};
    if (fstat(FdOf(handle_), &status) != 0 || status.st_size < 0 ||
        static_cast<std::uint64_t>(status.st_size) < static_cast<std::uint64_t>(size)) {
        return nullptr;
    }
    const int protection = readOnly_ ? PROT_READ : PROT_READ | PROT_WRITE;
    void* view = mmap(nullptr, size, protection, MAP_SHARED, FdOf(handle_), 0);
    if (view == MAP_FAILED) return nullptr;
    // The size check above holds only until someone truncates the object.
    int slot = GuardView(view, size);
    if (slot < 0) {
        munmap(view, size);
        return nullptr;
    }
    guardSlot_ = slot;
    view_ = view;
    viewSize_ = size;
    return view_;
}

bool SharedMapping::WasCut() const { return IsViewCut(guardSlot_); }

bool SharedMapping::Back(std::size_t offset, std::size_t length) {
    if (view_ == nullptr || offset > viewSize_ || length > viewSize_ - offset) return false;
    return length == 0 || Allocate(FdOf(handle_), offset, length);
}

void SharedMapping::Close() {
    if (view_ != nullptr) {
        UnguardView(guardSlot_);
        guardSlot_ = -1;
        munmap(view_, viewSize_);
        view_ = nullptr;
        viewSize_ = 0;
    }
    if (handle_ != 0) {
        int fd = FdOf(handle_);
        // While we hold the exclusive writer lock no other writer holds this
        // object, and nobody who follows these rules can remove or replace
        // its name. Readers never remove it.
        if (writer_ && IsThisProcess(holderPid_) && SetLockAt(fd, kWriterByte, F_WRLCK, false) &&
            NameRefersTo(fd, name_)) {
            shm_unlink(name_);
        }
        close(fd);
        handle_ = 0;
    }
    readOnly_ = false;
    writer_ = false;
    ended_ = false;
    name_[0] = '\0';
    createdFresh_ = false;
}

void SharedMapping::ReleaseNameIfLastHolder() {
    if (handle_ == 0 || !writer_ || !IsThisProcess(holderPid_)) return;
    int fd = FdOf(handle_);
    if (!SetLockAt(fd, kWriterByte, F_WRLCK, false)) return;
    if (NameRefersTo(fd, name_)) shm_unlink(name_);
    SetLockAt(fd, kWriterByte, F_RDLCK, false);
}

std::uint64_t SharedMemoryRoom() {
    struct statvfs fs {};
    if (statvfs(kShmDirectory, &fs) != 0) return std::numeric_limits<std::uint64_t>::max();
    return RoomOf(fs);
}

}  // namespace platform
}  // namespace tqlog

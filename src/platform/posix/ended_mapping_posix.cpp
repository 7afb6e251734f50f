#ifdef _WIN32
#error "ended_mapping_posix.cpp is the POSIX implementation of platform/ended_mapping.h"
#endif

// Listing and sweeping ended objects with the lock protocol of
// shared_mapping_posix.cpp: an object that nobody holds can be locked
// exclusively on its holder byte, and while that lock is kept nobody who
// follows the protocol can start to hold it; the first to find it so marks
// it found (MarkFoundEnded), and its age counts from then.

#include "platform/ended_mapping.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "platform/posix/mapping_locks_posix.h"
#include "platform/posix/shm_name_posix.h"

namespace tqlog {
namespace platform {

namespace {

// An object of the shared memory directory that the sweep or the listing
// looks at: its shm_open name, and what fstat told of it.
struct Entry {
    std::string shmName;
    struct stat status;
};

// The regular objects whose names contain namePart, of this user or, for
// root, of anyone; each is passed, open for reading and writing (without
// waiting), to visit, which closes nothing. Only names this layer makes are
// looked at: other programs' objects in the same directory take no locks and
// would all look ended.
template <typename Visit>
void ForEachObject(const char* namePart, bool anyOwnerForRoot, Visit visit) {
    if (namePart == nullptr || *namePart == '\0') return;
    DIR* directory = opendir(kShmDirectory);
    if (directory == nullptr) return;
    const uid_t self = geteuid();
    while (dirent* entry = readdir(directory)) {
        const char* name = entry->d_name;
        if (entry->d_type != DT_REG && entry->d_type != DT_UNKNOWN) continue;
        if (std::strncmp(name, "Global.", 7) != 0 && std::strncmp(name, "Local.", 6) != 0) continue;
        if (std::strstr(name, namePart) == nullptr) continue;
        Entry found;
        found.shmName = std::string("/") + name;
        int fd = -1;
        if (!ShmOpen(found.shmName.c_str(), O_RDWR | O_NONBLOCK, &fd)) continue;
        if (fstat(fd, &found.status) == 0 && S_ISREG(found.status.st_mode) &&
            (found.status.st_uid == self || (anyOwnerForRoot && self == 0))) {
            visit(fd, &found);
        }
        close(fd);
    }
    closedir(directory);
}

// Marks an ended object that nobody holds as found, and tells whether fd is
// such an object; the exclusive lock is kept until fd is closed.
bool FindUnheldEnded(int fd, Entry* entry) {
    if (!SetLock(fd, F_WRLCK, false) || !NameRefersTo(fd, entry->shmName.c_str())) return false;
    MarkFoundEnded(fd);
    return fstat(fd, &entry->status) == 0;
}

std::int64_t FoundEndedAt(const struct stat& status) {
    return (status.st_mode & kFoundEnded) != 0 ? static_cast<std::int64_t>(status.st_mtim.tv_sec) : 0;
}

constexpr std::int64_t kNanosecondsPerSecond = 1000000000;

std::int64_t Nanoseconds(const struct timespec& time) {
    return static_cast<std::int64_t>(time.tv_sec) * kNanosecondsPerSecond + time.tv_nsec;
}

std::uint64_t BytesOf(const struct stat& status) {
    return static_cast<std::uint64_t>(status.st_blocks) * 512u;
}

// "/Global.x" -> "Global\x".
std::string ObjectNameOf(const std::string& shmName) {
    std::string name = shmName.substr(1);
    name[name.find('.')] = '\\';
    return name;
}

// Removes the object of entry, unless someone holds it now or its name
// refers to another object.
bool RemoveUnheld(const Entry& entry) {
    int fd = -1;
    if (!ShmOpen(entry.shmName.c_str(), O_RDWR | O_NONBLOCK, &fd)) return false;
    struct stat status {};
    bool removed = SetLock(fd, F_WRLCK, false) && NameRefersTo(fd, entry.shmName.c_str()) &&
                   fstat(fd, &status) == 0 && status.st_ino == entry.status.st_ino &&
                   status.st_dev == entry.status.st_dev && shm_unlink(entry.shmName.c_str()) == 0;
    close(fd);
    return removed;
}

}  // namespace

std::vector<EndedMapping> FindEndedMappings(const char* namePart) {
    std::vector<EndedMapping> ended;
    ForEachObject(namePart, true, [&](int fd, Entry* entry) {
        // One that nobody holds starts its age now, if it has none yet; one
        // that a reader holds is ended as long as no writer holds it.
        if (!FindUnheldEnded(fd, entry) && HasWriter(fd)) return;
        EndedMapping mapping;
        mapping.objectName = ObjectNameOf(entry->shmName);
        mapping.owner = std::to_string(entry->status.st_uid);
        mapping.bytes = BytesOf(entry->status);
        mapping.foundEndedAt = FoundEndedAt(entry->status);
        ended.push_back(mapping);
    });
    return ended;
}

void SweepStaleMappings(const char* namePart, const EndedLimits& limits) {
    // Another user's objects are theirs to reclaim, also for root.
    std::vector<Entry> unheld;
    ForEachObject(namePart, false, [&](int fd, Entry* entry) {
        if (FindUnheldEnded(fd, entry)) unheld.push_back(*entry);
    });
    // Oldest first; each older than the limit goes, then the oldest until
    // the rest fit.
    std::sort(unheld.begin(), unheld.end(), [](const Entry& a, const Entry& b) {
        return Nanoseconds(a.status.st_mtim) < Nanoseconds(b.status.st_mtim);
    });
    std::uint64_t total = 0;
    for (const Entry& entry : unheld) total += BytesOf(entry.status);
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    const std::int64_t maxAgeNs = limits.maxAgeSeconds * kNanosecondsPerSecond;
    for (const Entry& entry : unheld) {
        const bool tooOld = Nanoseconds(now) - Nanoseconds(entry.status.st_mtim) >= maxAgeNs;
        if ((tooOld || total > limits.maxTotalBytes) && RemoveUnheld(entry)) total -= BytesOf(entry.status);
    }
}

}  // namespace platform
}  // namespace tqlog

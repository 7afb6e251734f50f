// Kept log files on Linux. The cheap way to notice a change of the name is
// an inotify watch of the file held, asked without blocking before each
// record how many bytes of events it has queued: one system call that
// finds none, where looking at the entry (fstatat) walks the name every
// time (bench/file_check_bench.cpp measures both). The kernel queues the
// event before the rename or unlink returns, so a change made before the
// record is always seen. The watch is of the file, not of its directory:
// the kernel tells a watched directory's marks of every write to a file in
// it, which costs each record a fifth of its write. Where inotify cannot be
// trusted to see every change, or is not to be had, the entry is looked at
// instead.
#ifdef _WIN32
#error "kept_file_posix.cpp is the POSIX implementation; build src/platform/win32 on Windows"
#endif

#include "platform/kept_file.h"

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace tqlog {
namespace platform {

namespace {

// What makes the name no longer the file's, or the file no longer one the
// sink would open: moved (renamed away, or swapped with another name), a
// link lost (deleted, or another file renamed over the name: both change
// its link count), its rights or owner changed. A second link made to it
// is told too; the look that follows every event lets it be. The directory
// itself is pinned by its descriptor.
constexpr std::uint32_t kFileChanges = IN_MOVE_SELF | IN_DELETE_SELF | IN_ATTRIB;

int Fd(std::intptr_t handle) { return static_cast<int>(handle); }

// Local file systems, where every change passes through this kernel and so
// reaches the watch. A network file system changed by another machine, or
// a FUSE one, tells it nothing.
bool ReportsEveryChange(int dir) {
    struct statfs status {};
    if (fstatfs(dir, &status) != 0) return false;
    switch (static_cast<unsigned long>(status.f_type)) {
    case EXT4_SUPER_MAGIC:  // also ext2 and ext3
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case TMPFS_MAGIC:
    case F2FS_SUPER_MAGIC:
        return true;
    default:
        return false;
    }
}

// The entry looked at: the same file, still this user's, and one that
// others may not write and this user may (a file made read-only refuses
// it, unless it is root). Another link to the file is no reason to leave
// it: the name still names the file the sink made or chose.
bool EntryNamesFile(int dir, const char* name, int file) {
    struct stat held {};
    struct stat entry {};
    if (fstat(file, &held) != 0 || fstatat(dir, name, &entry, AT_SYMLINK_NOFOLLOW) != 0) return false;
    return entry.st_dev == held.st_dev && entry.st_ino == held.st_ino && entry.st_uid == geteuid() &&
           (entry.st_mode & S_IWOTH) == 0 && (geteuid() == 0 || (entry.st_mode & S_IWUSR) != 0);
}

enum class Events { kNone, kChanged, kEnded };

// Reads what the watch has queued, without waiting: whether the file held
// changed, or the watch can tell no more (the file system went, an error).
// Events of files watched before are passed over; events that were lost
// count as a change.
Events ReadEvents(const NameWatch& watch) {
    Events found = Events::kNone;
    alignas(struct inotify_event) char buffer[4096];
    for (;;) {
        ssize_t length = read(Fd(watch.instance), buffer, sizeof(buffer));
        if (length < 0) {
            if (errno == EINTR) continue;
            return errno == EAGAIN ? found : Events::kEnded;
        }
        if (length == 0) return Events::kEnded;
        for (ssize_t at = 0; at < length;) {
            const auto* event = reinterpret_cast<const struct inotify_event*>(buffer + at);
            at += static_cast<ssize_t>(sizeof(struct inotify_event) + event->len);
            if ((event->mask & IN_Q_OVERFLOW) != 0) {
                found = Events::kChanged;
            } else if (event->wd == watch.held) {
                if ((event->mask & (IN_IGNORED | IN_UNMOUNT)) != 0) return Events::kEnded;
                found = Events::kChanged;
            }
        }
    }
}

// Events queued, in bytes, without reading them: the one call of a record
// whose file did not change.
bool HasEvents(const NameWatch& watch) {
    int queued = 0;
    return ioctl(Fd(watch.instance), FIONREAD, &queued) != 0 || queued != 0;
}

}  // namespace

bool KeepsLogFilesOpen() { return true; }

NameWatch WatchLogFiles(DirHandle dir) {
    NameWatch watch;
    if (dir == kNoDir || !ReportsEveryChange(Fd(dir))) return watch;
    int instance = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (instance >= 0) watch.instance = instance;
    return watch;
}

bool Watching(const NameWatch& watch) { return watch.instance >= 0; }

void CloseNameWatch(NameWatch* watch) {
    if (watch->instance >= 0) close(Fd(watch->instance));
    *watch = NameWatch();
}

bool WatchHeldFile(NameWatch* watch, DirHandle dir, const char* name, FileHandle file) {
    if (dir == kNoDir || file == kNoFile) return false;
    if (Watching(*watch)) {
        if (watch->held >= 0) inotify_rm_watch(Fd(watch->instance), watch->held);
        // Watched through the descriptor: the name may name another file
        // by now, which the look below finds.
        char path[40];
        std::snprintf(path, sizeof(path), "/proc/self/fd/%d", Fd(file));
        watch->held = inotify_add_watch(Fd(watch->instance), path, kFileChanges);
        if (watch->held < 0) CloseNameWatch(watch);
    }
    return EntryNamesFile(Fd(dir), name, Fd(file));
}

bool StillNamesLogFile(DirHandle dir, NameWatch* watch, const char* name, FileHandle file) {
    if (dir == kNoDir || file == kNoFile) return false;
    if (Watching(*watch)) {
        if (!HasEvents(*watch)) return true;
        Events events = ReadEvents(*watch);
        if (events == Events::kNone) return true;
        // From now on the entry is looked at.
        if (events == Events::kEnded) CloseNameWatch(watch);
    }
    return EntryNamesFile(Fd(dir), name, Fd(file));
}

}  // namespace platform
}  // namespace tqlog

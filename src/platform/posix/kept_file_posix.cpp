// Kept log files on Linux. The cheap way to notice a change of the name is
// an inotify watch of the directory, read without blocking before each
// record: one system call that finds nothing, where looking at the entry
// (fstatat) walks the name every time (bench/file_check_bench.cpp measures
// both). The kernel queues the event before the rename or unlink returns,
// so a change made before the record is always seen. Where inotify cannot
// be trusted to see every change, or is not to be had, the entry is
// looked at instead.
#ifdef _WIN32
#error "kept_file_posix.cpp is the POSIX implementation; build src/platform/win32 on Windows"
#endif

#include "platform/kept_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace tqlog {
namespace platform {

namespace {

// What makes the name no longer the file's, or the file no longer one the
// sink would open: removed, renamed away, another renamed over it, its
// rights or owner changed. The directory itself is pinned by its
// descriptor: it can only go once the file was removed from it, which the
// watch tells, and the sink then fails to open the name again.
constexpr std::uint32_t kNameChanges = IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB;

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

// Reads what the watch has queued, without waiting: whether name changed,
// or the watch can tell no more (its file system went, an error). Events
// that were lost count as a change.
Events ReadEvents(int watch, const char* name) {
    Events found = Events::kNone;
    alignas(struct inotify_event) char buffer[4096];
    for (;;) {
        ssize_t length = read(watch, buffer, sizeof(buffer));
        if (length < 0) {
            if (errno == EINTR) continue;
            return errno == EAGAIN ? found : Events::kEnded;
        }
        if (length == 0) return Events::kEnded;
        for (ssize_t at = 0; at < length;) {
            const auto* event = reinterpret_cast<const struct inotify_event*>(buffer + at);
            at += static_cast<ssize_t>(sizeof(struct inotify_event) + event->len);
            if ((event->mask & (IN_IGNORED | IN_UNMOUNT)) != 0) return Events::kEnded;
            // A lost event may have been ours.
            if ((event->mask & IN_Q_OVERFLOW) != 0 || (event->len > 0 && std::strcmp(event->name, name) == 0)) {
                found = Events::kChanged;
            }
        }
    }
}

}  // namespace

bool KeepsLogFilesOpen() { return true; }

NameWatch WatchLogDirectory(DirHandle dir) {
    if (dir == kNoDir || !ReportsEveryChange(Fd(dir))) return kNoWatch;
    int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watch < 0) return kNoWatch;
    // Watched through the descriptor, not the path the directory was opened
    // by, which may name another directory by now.
    char path[40];
    std::snprintf(path, sizeof(path), "/proc/self/fd/%d", Fd(dir));
    if (inotify_add_watch(watch, path, kNameChanges | IN_ONLYDIR) < 0) {
        close(watch);
        return kNoWatch;
    }
    return static_cast<NameWatch>(watch);
}

void CloseNameWatch(NameWatch watch) {
    if (watch != kNoWatch) close(Fd(watch));
}

bool StillNamesLogFile(DirHandle dir, NameWatch* watch, const char* name, FileHandle file) {
    if (dir == kNoDir || file == kNoFile) return false;
    if (*watch != kNoWatch) {
        Events events = ReadEvents(Fd(*watch), name);
        if (events == Events::kNone) return true;
        if (events == Events::kChanged) return false;
        // From now on the entry is looked at.
        CloseNameWatch(*watch);
        *watch = kNoWatch;
        return false;
    }
    return EntryNamesFile(Fd(dir), name, Fd(file));
}

}  // namespace platform
}  // namespace tqlog

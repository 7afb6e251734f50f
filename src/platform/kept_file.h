// Log files kept open between records. Before each record the sink asks
// whether the file's name in its directory still names the file it holds:
// once the file was renamed (logrotate), deleted, or changed so that it
// would no longer be opened (made read-only, given away, writable by
// others), the sink opens the name anew, so no record goes to a file that
// has left its name.
#ifndef TQLOG_PLATFORM_KEPT_FILE_H
#define TQLOG_PLATFORM_KEPT_FILE_H

#include <cstdint>

#include "platform/append_file.h"
#include "platform/log_dir.h"

namespace tqlog {
namespace platform {

// Whether a log file may stay open between records. False where the sink
// opens and closes it for every record (Windows).
bool KeepsLogFilesOpen();

// A watch of the log file held (POSIX: an inotify instance, and its watch
// of the file). It tells when the file was moved, lost a link (deleted,
// or another file renamed over its name) or had its rights or owner
// changed; a write to the file costs nothing more for it, where a watch of
// the whole directory would be told of every write.
struct NameWatch {
    std::intptr_t instance = -1;  // -1: none, the entry is looked at
    int held = -1;                // the watch of the file held, -1 for none
};

// Makes a watch for log files in dir. None where a change can only be found
// by looking at the name: a file system that does not report changes made
// elsewhere (network file systems), no inotify instance left for this user,
// Windows. A forked child must not use its parent's watch (they would take
// each other's events): it closes it and makes its own.
NameWatch WatchLogFiles(DirHandle dir);
bool Watching(const NameWatch& watch);
void CloseNameWatch(NameWatch* watch);

// Watches file, just opened under name in dir, in place of the file watched
// before, and then looks at the entry once, so that a change between the
// open and the watch is not missed: false when name no longer names file.
// A watch that cannot be made is closed: the entry is looked at from then
// on.
// Windows: always true (files are not kept, nor looked at).
bool WatchHeldFile(NameWatch* watch, DirHandle dir, const char* name, FileHandle file);

// True while name in dir still names file, the file that was opened under
// it, and that file would still be opened (see OpenLogFile). With a watch,
// the entry is looked at only after the watch told of a change to the file
// (or may have missed one); a watch that can tell no more (its file system
// went, a read failed) is closed. Without a watch, the entry is looked at.
// Windows: always false (files are not kept).
bool StillNamesLogFile(DirHandle dir, NameWatch* watch, const char* name, FileHandle file);

}  // namespace platform
}  // namespace tqlog

#endif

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

// A watch of the names in a log directory (POSIX: an inotify instance).
using NameWatch = std::intptr_t;
constexpr NameWatch kNoWatch = -1;

// Starts watching the entries of dir for removals, renames and changes of
// rights. kNoWatch where a change can only be found by looking at the name:
// a file system that does not report changes made elsewhere (network file
// systems), no inotify instance left for this user, Windows. Must be made
// before the files it is to tell about are opened. A forked child must not
// use its parent's watch (they would take each other's events): it closes
// it and makes its own.
NameWatch WatchLogDirectory(DirHandle dir);
void CloseNameWatch(NameWatch watch);

// True while name in dir still names file, the file that was opened under
// it, and that file would still be opened (see OpenLogFile). With a watch,
// false when the watch told of a change to name since the last call, or
// may have missed one; a watch that can tell no more (its file system
// went, a read failed) is closed and *watch becomes kNoWatch. Without a watch, the entry is looked at.
// Windows: always false (files are not kept).
bool StillNamesLogFile(DirHandle dir, NameWatch* watch, const char* name, FileHandle file);

}  // namespace platform
}  // namespace tqlog

#endif

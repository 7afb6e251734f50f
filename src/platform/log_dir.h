// Log files in a directory that other users may write to as well (/var/tmp,
// a shared 1777 folder). The directory is opened once and checked; files
// are then created and opened relative to it, never through a symbolic
// link, never waiting on a FIFO, and only when they are this user's own.
#ifndef TQLOG_PLATFORM_LOG_DIR_H
#define TQLOG_PLATFORM_LOG_DIR_H

#include <cstdint>
#include <string>
#include <vector>

#include "platform/append_file.h"

namespace tqlog {
namespace platform {

// An opened log directory: a descriptor (POSIX), or the library's own record
// of a directory handle and its path (Windows).
using DirHandle = std::intptr_t;
constexpr DirHandle kNoDir = -1;

// Opens the directory path names (an empty path is the current directory; a
// trailing separator is allowed). The last component must be a directory
// itself, not a symbolic link (Windows: not a reparse point) to one; the
// components before it are followed. POSIX: the directory must belong to
// the effective user or to root, and others may not write to it unless it
// is sticky. Windows: it must belong to this user (the token's user or its
// default owner) or to the Administrators group or LocalSystem; its access
// list is not judged. kNoDir when it is missing or refused.
DirHandle OpenLogDirectory(const std::string& path);
// True while path still names the directory dir was opened from (not a
// symbolic link to it, and not another directory put in its place).
bool NamesLogDirectory(DirHandle dir, const std::string& path);
void CloseLogDirectory(DirHandle dir);

enum class LogFileOpen {
    kOpened,  // the handle may be written
    kTaken,   // the name is another's, or not a plain file: use another name
    kFailed   // nothing usable now (no rights, directory gone, bad name)
};

// Opens the file called name inside dir for appending, without blocking.
// With fresh set only a file created by this call is opened, and an
// existing name of any kind is kTaken. Otherwise an existing entry is used
// only when it is a regular file of the effective user with a single link
// and no write right for others; a symbolic link, a FIFO, a directory or
// another user's file is kTaken, and a missing file is created. New files
// get rights 0600, or 0640 with the given group when group >= 0 (POSIX;
// the group is left out when it cannot be set). Windows has no relative
// open: the file is opened by its full path, not following a reparse point,
// with the security the directory hands down.
FileHandle OpenLogFile(DirHandle dir, const std::string& name, bool fresh, long group,
                       LogFileOpen* status);

struct LogDirEntry {
    std::string name;
    std::uint64_t size = 0;
    // Last change, in nanoseconds since 1970 (resolution of the file system).
    std::int64_t modified = 0;
};

// The regular files of the effective user in dir (symbolic links are not
// followed, so they are not listed), with their sizes and last changes.
// False when the directory cannot be read. May throw std::bad_alloc.
bool ListOwnFiles(DirHandle dir, std::vector<LogDirEntry>* entries);
// Removes name from dir if it is still a regular file of the effective
// user. True when it was removed.
bool RemoveOwnFile(DirHandle dir, const std::string& name);

// The default log directory, ending with its separator: POSIX
// /var/tmp/tqlogdir/<user>/ (the effective user's name, or its number when
// it has none), Windows c:\tqlogdir\.
std::string DefaultLogDirectory();
// Creates the default log directory where it is missing. POSIX: the shared
// parent /var/tmp/tqlogdir as 1777 (one of this user's without the sticky
// right, as earlier versions made it, is given it), so that every user can
// make his own folder in it; the user's folder as 0700, or 0750 with the
// group when group >= 0. Nothing is reported; opening it checks it.
void PrepareDefaultLogDirectory(long group);

}  // namespace platform
}  // namespace tqlog

#endif

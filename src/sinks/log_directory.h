// Making sure a log directory exists, with all its missing parents, and the
// form and default of its name. Both '\' and '/' separate directories on
// input, on every platform.
#ifndef TQLOG_SINKS_LOG_DIRECTORY_H
#define TQLOG_SINKS_LOG_DIRECTORY_H

#include <string>

namespace tqlog {

// True when path names an existing directory; false for a missing path and
// for a path that names a file.
bool DirectoryExists(const std::string& path);

// In place: an empty path stays empty; otherwise every '\' becomes '/' and
// the path ends with exactly the '/' it had, or one is appended.
void NormalizeDirectoryPath(std::string& path);

// Creates every missing directory along path, from the top down. True when
// all of them exist at the end (an empty path creates nothing and is true);
// false at the first one that cannot be created, keeping those created so
// far. A directory created by someone else between the test and the creation
// also gives false.
bool CreateDirectoryTree(std::string path);

// Creates the log directory when it is missing: the default one as its
// platform wants it (on POSIX a folder of the user's own in a shared
// parent; group >= 0 makes it readable by that group), any other with its
// missing parents. Nothing is reported: opening it checks it.
void PrepareLogDirectory(const std::string& path, long group);

}  // namespace tqlog

#endif

// Directory and file tests, directory creation.
#ifndef TQLOG_PLATFORM_FILESYSTEM_H
#define TQLOG_PLATFORM_FILESYSTEM_H

namespace tqlog {
namespace platform {

// True when path names an existing directory.
bool IsDirectory(const char* path);
// True when path names something that exists and is not a directory (a
// file, or a device or pipe a file may be read from).
bool IsFile(const char* path);
// Creates one directory with default rights (POSIX: 0777 less the umask).
// False when it could not be created, also when it exists already.
bool MakeDirectory(const char* path);

}  // namespace platform
}  // namespace tqlog

#endif

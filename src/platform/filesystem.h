// Directory and file tests, directory creation, and reading a small regular
// file.
#ifndef TQLOG_PLATFORM_FILESYSTEM_H
#define TQLOG_PLATFORM_FILESYSTEM_H

#include <cstddef>
#include <string>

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
// Why ReadRegularFile read nothing.
enum class FileRefusal {
    kNone,        // the file was read
    kMissing,     // no such file, or a folder on its path is missing
    kDenied,      // the file, or a folder on its path, may not be read
    kDirectory,   // a directory
    kNotRegular,  // a FIFO, a device or a socket
    kTooLarge,    // larger than the limit asked for
    kUnreadable   // anything else: an input error, no memory, no path
};
// Reads a whole regular file of at most maxSize bytes into content. The file
// is opened without blocking and judged by the opened handle, so a FIFO, a
// device or a directory in its place is refused at once rather than waited
// on. False for anything else, an unreadable or a larger file, with the
// reason in *refusal when it is not null (kNone on success). Never throws
// (content is left empty when memory runs out).
bool ReadRegularFile(const char* path, std::size_t maxSize, std::string* content,
                     FileRefusal* refusal = nullptr);

}  // namespace platform
}  // namespace tqlog

#endif

// Files that are opened, appended to and closed again for each record, so
// that other programs may move or delete them between two records; they are
// opened by platform/log_dir.h.
#ifndef TQLOG_PLATFORM_APPEND_FILE_H
#define TQLOG_PLATFORM_APPEND_FILE_H

#include <cstddef>
#include <cstdint>

namespace tqlog {
namespace platform {

// A file descriptor (POSIX) or a handle (Windows).
using FileHandle = std::intptr_t;
constexpr FileHandle kNoFile = -1;

// Writes size bytes at the end of the file, going on after a short write or
// an interrupted call. True only when every byte was written.
bool AppendAll(FileHandle file, const char* data, std::size_t size);
void CloseFile(FileHandle file);
// Whether a line feed in a text file is stored as CR LF (the text mode of
// Windows), rather than as it is.
bool TextFilesStoreCrLf();

}  // namespace platform
}  // namespace tqlog

#endif

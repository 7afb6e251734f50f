/*
 * Writes a whole buffer to a descriptor, carrying on after signals and short writes, and closes
 * descriptors unless they are kNoFile.
 */
#ifdef _WIN32
#error "append_file_posix.cpp is the POSIX implementation; build src/platform/win32 on Windows"
#endif

#include "platform/append_file.h"

#include <cerrno>

#include <sys/types.h>
#include <unistd.h>

namespace tqlog {
namespace platform {

bool AppendAll(FileHandle file, const char* data, std::size_t size) {
    while (size > 0) {
        ssize_t written = write(static_cast<int>(file), data, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // A write that takes nothing makes no progress, so repeating it could loop for ever. Bytes
        // written before a failure stay written.
        if (written == 0) return false;
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

void CloseFile(FileHandle file) {
    // Not retried after EINTR: on Linux the descriptor is gone either way.
    if (file != kNoFile) close(static_cast<int>(file));
}

bool TextFilesStoreCrLf() { return false; }

}  // namespace platform
}  // namespace tqlog

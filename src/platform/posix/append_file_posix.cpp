#ifdef _WIN32
#error "append_file_posix.cpp is the POSIX implementation; build src/platform/win32 on Windows"
#endif

#include "platform/append_file.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

namespace tqlog {
namespace platform {

FileHandle OpenForAppend(const char* path) {
    if (path == nullptr || *path == '\0') return kNoFile;
    int fd;
    do {
        fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    return fd < 0 ? kNoFile : static_cast<FileHandle>(fd);
}

bool AppendAll(FileHandle file, const char* data, std::size_t size) {
    while (size > 0) {
        ssize_t written = write(static_cast<int>(file), data, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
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

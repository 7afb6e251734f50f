// Output files on POSIX: opened with open(2) for their rights and for
// O_APPEND, then handed to stdio.
#include "platform/files.h"

#include <fcntl.h>
#include <unistd.h>

namespace tqlogctl {

bool StandardOutputIsTerminal() {
    return isatty(STDOUT_FILENO) == 1;
}

void UseBinaryStandardOutput() {
}

std::FILE* OpenFileForWriting(const std::string& path, bool append, bool) {
    // Every write goes to the end, also when another writer appends too.
    int flags = O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | (append ? 0 : O_TRUNC);
    int fd = open(path.c_str(), flags, 0644);
    if (fd < 0) return nullptr;
    std::FILE* file = fdopen(fd, "a");
    if (file == nullptr) close(fd);
    return file;
}

}  // namespace tqlogctl

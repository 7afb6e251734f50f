#ifdef _WIN32
#error "console_posix.cpp is the POSIX implementation; build src/platform/win32 on Windows"
#endif

#include "platform/console.h"

#include <cerrno>
#include <cstring>

#include <unistd.h>

namespace tqlog {
namespace platform {

void DebugOutput(const char* line) {
    if (line == nullptr) return;
    // One write for the whole line keeps lines of concurrent writers apart;
    // the loop only finishes a write that a signal or a full pipe cut short.
    std::size_t left = std::strlen(line);
    while (left > 0) {
        ssize_t written = write(STDERR_FILENO, line, left);
        if (written < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (written == 0) return;
        line += written;
        left -= static_cast<std::size_t>(written);
    }
}

void SetUpConsole() {
    // Standard output already is the process's console.
}

}  // namespace platform
}  // namespace tqlog

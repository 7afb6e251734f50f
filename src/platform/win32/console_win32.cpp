// The debugger output stream and the console window.
#ifndef _WIN32
#error "console_win32.cpp is the Windows implementation of platform/console.h"
#endif

#include "platform/console.h"

#include <cstdio>

#include <windows.h>

namespace tqlog {
namespace platform {

void DebugOutput(const char* line) {
    if (line != nullptr) OutputDebugStringA(line);
}

void SetUpConsole() {
    // A process that already has a console keeps it; AllocConsole then
    // fails harmlessly.
    AllocConsole();
    // freopen closes stdout before it opens the console, and a failed open
    // would leave the host without standard output. So the console is
    // probed first; without one (a service, or wine without a display)
    // stdout stays where it was.
    HANDLE console = CreateFileA("CONOUT$", GENERIC_READ | GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                                 nullptr);
    if (console == INVALID_HANDLE_VALUE) return;
    CloseHandle(console);
    // Text mode: each LF goes out as CR LF.
    std::FILE* reopened = std::freopen("CONOUT$", "w+t", stdout);
    static_cast<void>(reopened);
}

}  // namespace platform
}  // namespace tqlog

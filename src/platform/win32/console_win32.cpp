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
    // fails harmlessly. The reopen in text mode makes each LF go out as CR LF.
    AllocConsole();
    std::FILE* reopened = std::freopen("CONOUT$", "w+t", stdout);
    static_cast<void>(reopened);
}

}  // namespace platform
}  // namespace tqlog

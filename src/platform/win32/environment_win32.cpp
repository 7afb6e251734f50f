// Windows has no set-user-ID programs: a process's environment always comes
// from the user that runs it.
#ifndef _WIN32
#error "environment_win32.cpp is the Windows implementation of platform/environment.h"
#endif

#include "platform/environment.h"

#include <windows.h>

namespace tqlog {
namespace platform {

std::string SecureEnvironmentValue(const char* name) {
    if (name == nullptr) return std::string();
    // The first call asks for the size (terminator included); the value may
    // change between the two calls, so the second result is checked again.
    DWORD size = GetEnvironmentVariableA(name, nullptr, 0);
    while (size != 0) {
        std::string value(size, '\0');
        DWORD length = GetEnvironmentVariableA(name, &value[0], size);
        if (length == 0) break;
        if (length < size) {
            value.resize(length);
            return value;
        }
        size = length;
    }
    return std::string();
}

}  // namespace platform
}  // namespace tqlog

#ifdef _WIN32
#error "environment_posix.cpp is the POSIX implementation; build src/platform/win32 on Windows"
#endif

#include "platform/environment.h"

#include <cstdlib>

namespace tqlog {
namespace platform {

std::string SecureEnvironmentValue(const char* name) {
    if (name == nullptr) return std::string();
    // secure_getenv returns null in a process whose rights exceed those of
    // the user that started it (the kernel's AT_SECURE).
    const char* value = secure_getenv(name);
    return value == nullptr ? std::string() : std::string(value);
}

}  // namespace platform
}  // namespace tqlog

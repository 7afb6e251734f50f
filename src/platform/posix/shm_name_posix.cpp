/*
 * Builds a shm_open name in two steps: a prefix picked from the form of the name, then the rest
 * copied with each backslash turned into a dot. A false return can leave out partly written and
 * without a terminator.
 */
#ifdef _WIN32
#error "shm_name_posix.cpp is the POSIX implementation; build src/platform/win32 on Windows"
#endif

#include "platform/posix/shm_name_posix.h"

#include <cstring>

namespace tqlog {
namespace platform {

bool ToShmName(const char* objectName, char* out, std::size_t outSize) {
    if (objectName == nullptr) return false;
    static const char kSession[] = "Session\\";
    const std::size_t sessionLength = sizeof(kSession) - 1;
    const char* prefix = "/";
    const char* rest = objectName;
    if (std::strncmp(objectName, kSession, sessionLength) == 0) {
        const char* separator = std::strchr(objectName + sessionLength, '\\');
        if (separator == nullptr) return false;
        prefix = "/Local.";
        rest = separator + 1;
    }
    if (*rest == '\0') return false;
    std::size_t length = std::strlen(prefix);
    if (length >= outSize) return false;
    std::memcpy(out, prefix, length);
    for (; *rest != '\0'; ++rest) {
        // A '/' would make shm_open reach outside its directory.
        if (*rest == '/' || length + 1 >= outSize) return false;
        out[length++] = *rest == '\\' ? '.' : *rest;
    }
    out[length] = '\0';
    return true;
}

}  // namespace platform
}  // namespace tqlog

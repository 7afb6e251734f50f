// Where the Windows kernel names of shared mappings lie on POSIX: shm_open
// names in /dev/shm.
#ifndef TQLOG_PLATFORM_POSIX_SHM_NAME_POSIX_H
#define TQLOG_PLATFORM_POSIX_SHM_NAME_POSIX_H

#ifdef _WIN32
#error "shm_name_posix.h belongs to the POSIX platform layer"
#endif

#include <cstddef>

namespace tqlog {
namespace platform {

// The folder in which shm_open names are files.
constexpr char kShmDirectory[] = "/dev/shm";

// "Global\x" -> "/Global.x", "Local\x" -> "/Local.x". "Session\S\x" names
// the object that a process of session S creates as "Local\x": sessions
// share one /dev/shm, and the session number is already part of x. False
// for a name that has no such form (empty, a '/' in it) or does not fit
// into outSize bytes.
bool ToShmName(const char* objectName, char* out, std::size_t outSize);

}  // namespace platform
}  // namespace tqlog

#endif

// Ended mappings: on POSIX, objects whose writing holders all ended without
// closing them (crashed, killed), kept for readers (shared_mapping.h), and
// how they are listed and reclaimed. A Windows mapping goes with its last
// handle, so there are none there.
#ifndef TQLOG_PLATFORM_ENDED_MAPPING_H
#define TQLOG_PLATFORM_ENDED_MAPPING_H

#include <cstdint>
#include <string>
#include <vector>

namespace tqlog {
namespace platform {

// An ended object, as FindEndedMappings lists it.
struct EndedMapping {
    std::string objectName;    // the kernel name: "Global\x", "Local\x"
    std::string owner;         // in the text form of UsersOf
    std::uint64_t bytes = 0;   // the memory it takes
    // When it was first found ended with nobody holding it (seconds since
    // 1970); its age counts from then. 0 while nobody has found it so.
    std::int64_t foundEndedAt = 0;
};

// The ended objects whose names contain namePart (in the shm_open form,
// "Global." or "Local." first), of this process's user, or of any user for
// root; in no order. An object being created at this moment may be listed
// too: it is not a mapping of its user's format yet. Empty on Windows.
std::vector<EndedMapping> FindEndedMappings(const char* namePart);

// How much of ended objects SweepStaleMappings keeps.
struct EndedLimits {
    std::int64_t maxAgeSeconds = 3600;  // 0 keeps none
    std::uint64_t maxTotalBytes = 256u << 20;
};

// Removes this user's ended objects whose names contain namePart that
// nobody holds, past limits: each older than the age limit, then the oldest
// until the rest fit the size limit. Objects that a reader holds are left
// alone. So processes that crash and restart cannot fill the shared memory
// directory. Does nothing on Windows, where the kernel removes a mapping
// with its last handle.
void SweepStaleMappings(const char* namePart, const EndedLimits& limits);

}  // namespace platform
}  // namespace tqlog

#endif

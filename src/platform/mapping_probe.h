// What lies under the name of a shared mapping, looked at without mapping,
// locking or creating anything: for telling why a reader found no region
// under a name, and for finding the names that are in use.
#ifndef TQLOG_PLATFORM_MAPPING_PROBE_H
#define TQLOG_PLATFORM_MAPPING_PROBE_H

#include <string>

namespace tqlog {
namespace platform {

enum class MappingPresence {
    kMissing,  // no object of that name
    kPresent,  // an object that this process may open for reading and writing
    kRefused   // an object that this process may not open
};

struct MappingFacts {
    MappingPresence presence = MappingPresence::kMissing;
    // The object's owner in the text form of UsersOf (process_lookup.h);
    // empty when it cannot be read.
    std::string owner;
};

MappingFacts ProbeMapping(const char* objectName);

}  // namespace platform
}  // namespace tqlog

#endif

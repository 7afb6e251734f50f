#ifndef _WIN32
#error "ended_mapping_win32.cpp is the Windows implementation of platform/ended_mapping.h"
#endif

// A Windows mapping goes with its last handle: nothing outlives its holders,
// so there is nothing to list or sweep.

#include "platform/ended_mapping.h"

namespace tqlog {
namespace platform {

std::vector<EndedMapping> FindEndedMappings(const char* /*namePart*/) { return {}; }

void SweepStaleMappings(const char* /*namePart*/, const EndedLimits& /*limits*/) {}

}  // namespace platform
}  // namespace tqlog

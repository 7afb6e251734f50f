// The system clock is already a file time (100-ns ticks since 1601), so the
// portable time arithmetic is the same on both platforms.
#ifndef _WIN32
#error "clock_win32.cpp is the Windows implementation of platform/clock.h"
#endif

#include "platform/clock.h"

#include <time.h>
#include <windows.h>

namespace tqlog {
namespace platform {

std::uint64_t SystemTimeTicks() {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    return (static_cast<std::uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
}

// GetSystemTimeAsFileTime is itself a read of shared memory, no system
// call: the library keeps it.
bool CycleCounterKeepsSystemTime() { return false; }

std::uint64_t CycleCounter() { return 0; }

bool ToLocalTime(std::int64_t seconds, std::tm* out) {
    if (out == nullptr) return false;
    __time64_t value = seconds;
    return _localtime64_s(out, &value) == 0;
}

}  // namespace platform
}  // namespace tqlog

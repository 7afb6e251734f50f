// The system clock and local time.
#ifndef TQLOG_PLATFORM_CLOCK_H
#define TQLOG_PLATFORM_CLOCK_H

#include <cstdint>
#include <ctime>

namespace tqlog {
namespace platform {

// The system clock as 100-ns ticks since 1601-01-01 UTC (a Windows file time).
std::uint64_t SystemTimeTicks();

// Converts seconds since 1970-01-01 UTC to local calendar time. False when
// the value cannot be represented.
bool ToLocalTime(std::int64_t seconds, std::tm* out);

}  // namespace platform
}  // namespace tqlog

#endif

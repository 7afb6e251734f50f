// The time value of the library: whole seconds since 1970-01-01 UTC and the
// microseconds within that second, read from the system clock.
#ifndef TQLOG_UTIL_TIME_VALUE_H
#define TQLOG_UTIL_TIME_VALUE_H

#include <cstdint>
#include <ctime>

namespace tqlog {

struct TimeValue {
    std::int32_t tv_sec;
    std::int32_t tv_usec;
};

// Ticks between 1601-01-01 and 1970-01-01 in 100 ns.
constexpr std::uint64_t kTicksTo1970 = 116444736000000000ull;

// Fills the pair from the clock. 0, or -1 without touching the pair when it
// is null or the clock reads earlier than 1970.
int GetTimeOfDay(TimeValue* value);

// The clock GetTimeOfDay reads, as 100-ns ticks since 1601. Tests replace it
// to control time; null restores the system clock. Not thread-safe against
// concurrent GetTimeOfDay calls: set it before the code under test runs.
using ClockSource = std::uint64_t (*)();
void SetClockSourceForTesting(ClockSource source);

// Local calendar time of seconds since 1970 (64-bit conversion); false when
// it cannot be represented, leaving *out zeroed.
bool LocalTime64(std::int64_t seconds, std::tm* out);

}  // namespace tqlog

#endif

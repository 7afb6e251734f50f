/*
 * Splits 100-ns ticks, from the replaceable source or the system clock, into seconds and
 * microseconds, and converts seconds to local time.
 */
#include "util/time_value.h"

#include <atomic>
#include <cstring>

#include "platform/clock.h"
#include "util/calibrated_clock.h"

namespace tqlog {

namespace {
std::atomic<ClockSource> g_clockSource{nullptr};
}

void SetClockSourceForTesting(ClockSource source) {
    g_clockSource.store(source);
}

int GetTimeOfDay(TimeValue* value) {
    if (value == nullptr) return -1;
    ClockSource source = g_clockSource.load(std::memory_order_relaxed);
    std::uint64_t ticks = source != nullptr ? source() : FastSystemTimeTicks();
    // Checked first, because the unsigned subtraction would wrap around.
    if (ticks < kTicksTo1970) return -1;
    ticks -= kTicksTo1970;
    value->tv_sec = static_cast<std::int32_t>(ticks / 10000000u);
    // Ten ticks make a microsecond: 12345678 ticks past 1970 give 1 s and 234567 us.
    value->tv_usec = static_cast<std::int32_t>((ticks / 10u) % 1000000u);
    return 0;
}

bool LocalTime64(std::int64_t seconds, std::tm* out) {
    std::memset(out, 0, sizeof(*out));
    if (platform::ToLocalTime(seconds, out)) return true;
    std::memset(out, 0, sizeof(*out));
    return false;
}

}  // namespace tqlog

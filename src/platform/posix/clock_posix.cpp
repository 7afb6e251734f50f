#ifdef _WIN32
#error "clock_posix.cpp is the POSIX implementation; build src/platform/win32 on Windows"
#endif

#include "platform/clock.h"

#include <cstdio>
#include <cstring>
#include <limits>

#include <time.h>

namespace tqlog {
namespace platform {

namespace {

// Seconds from 1601-01-01 to 1970-01-01, and file-time ticks per second.
constexpr std::int64_t kEpochDifferenceSeconds = 11644473600LL;
constexpr std::int64_t kTicksPerSecond = 10000000LL;

}  // namespace

std::uint64_t SystemTimeTicks() {
    timespec now{};
    if (clock_gettime(CLOCK_REALTIME, &now) != 0) return 0;
    std::int64_t seconds = static_cast<std::int64_t>(now.tv_sec) + kEpochDifferenceSeconds;
    // A clock set before 1601 has no file time; 0 reads as "before 1970" to
    // every caller, which is what it is.
    if (seconds < 0) return 0;
    return static_cast<std::uint64_t>(seconds) * kTicksPerSecond +
           static_cast<std::uint64_t>(now.tv_nsec / 100);
}

bool CycleCounterKeepsSystemTime() {
    static const bool keeps = [] {
        if (ReadCycleCounter() == 0) return false;
        // The kernel names this clock source only for a counter it found
        // constant and synchronised across cores; otherwise it uses another.
        std::FILE* file = std::fopen("/sys/devices/system/clocksource/clocksource0/current_clocksource", "re");
        if (file == nullptr) return false;
        char name[32] = {};
        bool tsc = std::fgets(name, sizeof(name), file) != nullptr && std::strcmp(name, "tsc\n") == 0;
        std::fclose(file);
        return tsc;
    }();
    return keeps;
}

std::uint64_t CycleCounter() { return ReadCycleCounter(); }

bool ToLocalTime(std::int64_t seconds, std::tm* out) {
    if (out == nullptr) return false;
    if (seconds < static_cast<std::int64_t>(std::numeric_limits<time_t>::min()) ||
        seconds > static_cast<std::int64_t>(std::numeric_limits<time_t>::max())) {
        return false;
    }
    time_t value = static_cast<time_t>(seconds);
    return localtime_r(&value, out) != nullptr;
}

}  // namespace platform
}  // namespace tqlog

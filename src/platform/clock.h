// The system clock and local time.
#ifndef TQLOG_PLATFORM_CLOCK_H
#define TQLOG_PLATFORM_CLOCK_H

#include <cstdint>
#include <ctime>

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#endif

namespace tqlog {
namespace platform {

// The system clock as 100-ns ticks since 1601-01-01 UTC (a Windows file time).
std::uint64_t SystemTimeTicks();

// True where the CPU's cycle counter is what the kernel keeps the system
// clock by (x86 Linux whose clock source is "tsc"): it then runs at one
// constant rate, in step on every core, and may stand in for the system
// clock between readings of it. False elsewhere, and always on Windows.
// Looked up once; any thread.
bool CycleCounterKeepsSystemTime();

// The CPU's cycle counter; 0 where there is none to read.
std::uint64_t CycleCounter();
// The same, inline, for a caller that reads it with every record.
inline std::uint64_t ReadCycleCounter() {
#if defined(__x86_64__) || defined(__i386__)
    return __rdtsc();
#else
    return 0;
#endif
}

// Converts seconds since 1970-01-01 UTC to local calendar time. False when
// the value cannot be represented.
bool ToLocalTime(std::int64_t seconds, std::tm* out);

}  // namespace platform
}  // namespace tqlog

#endif

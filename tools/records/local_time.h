// Times as the operator reads and types them: local time, like the records'
// lines. The tool is single-threaded, so the C library's local-time calls
// serve on every platform.
#ifndef TQLOGCTL_RECORDS_LOCAL_TIME_H
#define TQLOGCTL_RECORDS_LOCAL_TIME_H

#include <cstdint>
#include <ctime>
#include <string>

namespace tqlogctl {

// The local calendar time of seconds since 1970 (all fields 0 when the C
// library cannot convert them).
std::tm LocalCalendar(std::int64_t seconds);
// The local time's distance from UTC at that moment, in seconds east.
long UtcOffsetSeconds(std::int64_t seconds);
// "2026-03-14T15:09:26.535+01:00": ISO 8601 with milliseconds and offset.
std::string IsoTime(std::int64_t seconds, unsigned milliseconds);
// "2026-03-14 15:09:26": for tables.
std::string DateTimeText(std::int64_t seconds);

// Parses a point in time for --since and --until, relative to now:
// "YYYY-MM-DD HH:MM[:SS]" (local), "HH:MM[:SS]" (today, local), or "-30s",
// "-10m", "-2h", "-1d" (before now). False with *error set otherwise.
bool ParseTimePoint(const std::string& text, std::int64_t now, std::int64_t* seconds, std::string* error);

}  // namespace tqlogctl

#endif

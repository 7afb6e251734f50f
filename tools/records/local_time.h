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

// A point in time as --since and --until take it: milliseconds since 1970,
// and whether the text gave the milliseconds (else it names a whole second,
// or minute, or day, from its start).
struct TimePoint {
    std::int64_t ms = 0;
    bool toTheMillisecond = false;
};

// Parses a point in time relative to now (seconds since 1970), as journalctl
// takes them: "now", "today", "yesterday", "tomorrow" (local midnight);
// relative "-5min", "+2h", "-30s", "-1d", "-1w" (units s, sec, m, min, h,
// hour, d, day, w, week, spelt out in the plural too); ISO 8601 with an
// offset or Z ("2026-12-25T10:00:00+01:00", fractions of a second too, as
// -o iso writes them) or without one (local time): "YYYY-MM-DD[(T| )HH:MM[:SS[.fff]]]",
// and "HH:MM[:SS]" (today, local). False with *error set otherwise.
bool ParseTimePoint(const std::string& text, std::int64_t now, TimePoint* point, std::string* error);

}  // namespace tqlogctl

#endif

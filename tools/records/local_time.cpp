/*
 * Converts between seconds since 1970 and local calendar time in both directions. Going out,
 * LocalCalendar breaks the seconds into fields that IsoTime and DateTimeText print. Coming in,
 * ParseTimePoint tries the fixed words, then a signed distance from now, then the date formats,
 * and stops at the first that fits. Local input ends in FromLocal, where mktime applies the time
 * zone; input with its own offset bypasses it.
 */
#include "records/local_time.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <sstream>

// mingw's g++ 12, inlining date::parse, warns that a seconds field inside
// the date library may be used uninitialized. The code is the library's, not
// ours, so the warning is silenced in this file, the only one that calls it.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <date/date.h>

namespace tqlogctl {

std::tm LocalCalendar(std::int64_t seconds) {
    const std::time_t time = static_cast<std::time_t>(seconds);
    // The reentrant forms: the web console converts times on several threads
    // at once, and localtime's one static result would be shared by them.
    std::tm local{};
#ifdef _WIN32
    // A zeroed tm is returned afresh, so nothing the failed call wrote gets out.
    if (localtime_s(&local, &time) != 0) return std::tm{};
#else
    if (localtime_r(&time, &local) == nullptr) return std::tm{};
#endif
    return local;
}

// Reads the local fields as if they were UTC, so what is left after subtracting the real time is
// the offset. For second 0 in a +01:00 zone the fields say 01:00:00 on 1 January 1970, which gives
// 3600 - 0 = 3600.
long UtcOffsetSeconds(std::int64_t seconds) {
    std::tm local = LocalCalendar(seconds);
    const date::sys_days day = date::year(local.tm_year + 1900) / (local.tm_mon + 1) / local.tm_mday;
    std::int64_t asUtc = static_cast<std::int64_t>(day.time_since_epoch().count()) * 86400 +
                         std::int64_t{local.tm_hour} * 3600 + std::int64_t{local.tm_min} * 60 + local.tm_sec;
    return static_cast<long>(asUtc - seconds);
}

std::string IsoTime(std::int64_t seconds, unsigned milliseconds) {
    std::tm local = LocalCalendar(seconds);
    long offset = UtcOffsetSeconds(seconds);
    // The sign is taken off first, since dividing a negative offset would put a minus into both
    // fields. An offset of -12600 becomes '-', 12600 / 3600 = 3 and 210 % 60 = 30, printed as
    // -03:30.
    char sign = offset < 0 ? '-' : '+';
    long magnitude = offset < 0 ? -offset : offset;
    char text[64];
    std::snprintf(text, sizeof(text), "%04d-%02d-%02dT%02d:%02d:%02d.%03u%c%02ld:%02ld", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, milliseconds % 1000,
                  sign, magnitude / 3600, magnitude / 60 % 60);
    return text;
}

std::string DateTimeText(std::int64_t seconds) {
    std::tm local = LocalCalendar(seconds);
    char text[48];
    std::snprintf(text, sizeof(text), "%04d-%02d-%02d %02d:%02d:%02d", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return text;
}

namespace {

using Milliseconds = std::chrono::milliseconds;

// Parses all of text with the format; false when it fails or leaves some.
template <typename Point>
bool ParseWhole(const std::string& text, const char* format, Point* point) {
    std::istringstream in(text);
    in >> date::parse(format, *point);
    // fail is asked first because peek at the end of the stream may itself set the fail bit. The
    // rest must be empty, or %Y-%m-%d would accept a date and drop the time after it.
    return !in.fail() && in.peek() == std::char_traits<char>::eof();
}

// Seconds since 1970 of a local calendar time (daylight saving time as it is
// on that day), -1 when the C library cannot tell.
std::int64_t FromLocal(std::tm calendar) {
    // -1 lets mktime decide about daylight saving; a 0 would be read as standard time and put
    // summer times an hour out.
    calendar.tm_isdst = -1;
    std::time_t local = std::mktime(&calendar);
    return local == static_cast<std::time_t>(-1) ? -1 : static_cast<std::int64_t>(local);
}

bool LocalToPoint(const date::local_time<Milliseconds>& local, TimePoint* point) {
    const auto day = date::floor<date::days>(local);
    const date::year_month_day ymd(day);
    const date::hh_mm_ss<Milliseconds> time(local - day);
    std::tm calendar{};
    calendar.tm_year = static_cast<int>(ymd.year()) - 1900;
    calendar.tm_mon = static_cast<int>(static_cast<unsigned>(ymd.month())) - 1;
    calendar.tm_mday = static_cast<int>(static_cast<unsigned>(ymd.day()));
    calendar.tm_hour = static_cast<int>(time.hours().count());
    calendar.tm_min = static_cast<int>(time.minutes().count());
    calendar.tm_sec = static_cast<int>(time.seconds().count());
    std::int64_t seconds = FromLocal(calendar);
    if (seconds < 0) return false;
    // tm holds whole seconds only, so the milliseconds go round mktime and are added back here.
    point->ms = seconds * 1000 + time.subseconds().count();
    return true;
}

// Local midnight days after (before, when negative) today's.
bool Midnight(std::int64_t now, int days, TimePoint* point) {
    std::tm calendar = LocalCalendar(now);
    calendar.tm_hour = calendar.tm_min = calendar.tm_sec = 0;
    // Moves by calendar day, not by 86400 seconds, since a day with a clock change can be 23 or 25
    // hours long. mktime puts an out-of-range day right: the 1st minus 1 is day 0, the last day of
    // the month before.
    calendar.tm_mday += days;
    std::int64_t seconds = FromLocal(calendar);
    if (seconds < 0) return false;
    point->ms = seconds * 1000;
    return true;
}

bool ParseRelative(const std::string& text, std::int64_t now, TimePoint* point) {
    static const std::regex relative(
        R"(([+-])([0-9]{1,9}) ?(s|secs?|seconds?|m|mins?|minutes?|h|hours?|d|days?|w|weeks?))");
    std::smatch match;
    if (!std::regex_match(text, match, relative)) return false;
    const char unit = match[3].str()[0];
    const std::int64_t scale = unit == 's' ? 1 : unit == 'm' ? 60 : unit == 'h' ? 3600 : unit == 'd' ? 86400 : 604800;
    // Nine digits at most keep the result in range: 999999999 weeks are about 6.05e17
    // milliseconds, below the 9.2e18 that 64 bits hold.
    const std::int64_t distance = std::atoll(match[2].str().c_str()) * scale;
    point->ms = (now + (match[1].str() == "-" ? -distance : distance)) * 1000;
    return true;
}

bool ParseAbsolute(std::string text, std::int64_t now, TimePoint* point) {
    static const std::regex fraction(R"(:[0-9]{2}\.[0-9])");
    // Asked of the text as typed, before the rewriting below; one digit after the seconds is
    // enough, so 15:09:26.5 counts.
    point->toTheMillisecond = std::regex_search(text, fraction);
    // With an offset (Z is +00:00): the point itself.
    if (!text.empty() && (text.back() == 'Z' || text.back() == 'z')) text.replace(text.size() - 1, 1, "+00:00");
    for (const char* format : {"%Y-%m-%dT%H:%M:%S%Ez", "%Y-%m-%d %H:%M:%S%Ez", "%Y-%m-%dT%H:%M%Ez", "%Y-%m-%d %H:%M%Ez"}) {
        date::sys_time<Milliseconds> utc;
        // Parsing into sys_time subtracts the offset: 10:00:00+01:00 becomes 09:00:00 UTC.
        if (ParseWhole(text, format, &utc)) {
            point->ms = utc.time_since_epoch().count();
            return true;
        }
    }
    // A time of day alone is today's.
    static const std::regex timeOfDay(R"([0-9]{2}:[0-9]{2}(:[0-9]{2})?)");
    if (std::regex_match(text, timeOfDay)) {
        std::tm today = LocalCalendar(now);
        char date[48];
        // The trailing space lets the joined text match the date formats below: 15:09 becomes
        // 2026-03-14 15:09 on that day.
        std::snprintf(date, sizeof(date), "%04d-%02d-%02d ", today.tm_year + 1900, today.tm_mon + 1, today.tm_mday);
        text = date + text;
    }
    for (const char* format : {"%Y-%m-%dT%H:%M:%S", "%Y-%m-%d %H:%M:%S", "%Y-%m-%dT%H:%M", "%Y-%m-%d %H:%M", "%Y-%m-%d"}) {
        date::local_time<Milliseconds> local;
        if (ParseWhole(text, format, &local)) return LocalToPoint(local, point);
    }
    return false;
}

}  // namespace

bool ParseTimePoint(const std::string& text, std::int64_t now, TimePoint* point, std::string* error) {
    *point = TimePoint();
    bool parsed = false;
    if (text == "now") {
        point->ms = now * 1000;
        parsed = true;
    } else if (text == "today" || text == "yesterday" || text == "tomorrow") {
        parsed = Midnight(now, text == "today" ? 0 : text == "yesterday" ? -1 : 1, point);
    } else {
        parsed = ParseRelative(text, now, point) || ParseAbsolute(text, now, point);
    }
    if (!parsed) {
        *error = "\"" + text +
                 "\" is not a time (now, today, yesterday, tomorrow; -5min, -2h, +1d; YYYY-MM-DD[THH:MM[:SS[.fff]]] "
                 "with an offset such as +01:00 or Z, or local; HH:MM[:SS] today)";
    }
    return parsed;
}

}  // namespace tqlogctl

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

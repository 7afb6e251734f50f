#include "records/local_time.h"

#include <cstdio>
#include <cstdlib>
#include <regex>

namespace tqlogctl {

namespace {

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
std::int64_t DaysFromCivil(std::int64_t year, unsigned month, unsigned day) {
    year -= month <= 2 ? 1 : 0;
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const auto yearOfEra = static_cast<unsigned>(year - era * 400);
    const unsigned dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + static_cast<std::int64_t>(dayOfEra) - 719468;
}

}  // namespace

std::tm LocalCalendar(std::int64_t seconds) {
    std::time_t time = static_cast<std::time_t>(seconds);
    std::tm* local = std::localtime(&time);
    return local != nullptr ? *local : std::tm{};
}

long UtcOffsetSeconds(std::int64_t seconds) {
    std::tm local = LocalCalendar(seconds);
    std::int64_t asUtc = DaysFromCivil(local.tm_year + 1900LL, static_cast<unsigned>(local.tm_mon + 1),
                                       static_cast<unsigned>(local.tm_mday)) * 86400 +
                         std::int64_t{local.tm_hour} * 3600 + std::int64_t{local.tm_min} * 60 + local.tm_sec;
    return static_cast<long>(asUtc - seconds);
}

std::string IsoTime(std::int64_t seconds, unsigned milliseconds) {
    std::tm local = LocalCalendar(seconds);
    long offset = UtcOffsetSeconds(seconds);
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

bool ParseTimePoint(const std::string& text, std::int64_t now, std::int64_t* seconds, std::string* error) {
    static const std::regex relative(R"(-([0-9]{1,9})([smhd]))");
    static const std::regex absolute(R"((?:([0-9]{4})-([0-9]{2})-([0-9]{2}) )?([0-9]{2}):([0-9]{2})(?::([0-9]{2}))?)");
    std::smatch match;
    if (std::regex_match(text, match, relative)) {
        const char unit = match[2].str()[0];
        std::int64_t scale = unit == 's' ? 1 : unit == 'm' ? 60 : unit == 'h' ? 3600 : 86400;
        *seconds = now - std::atoll(match[1].str().c_str()) * scale;
        return true;
    }
    *error = "\"" + text + "\" is not a time (YYYY-MM-DD HH:MM[:SS], HH:MM[:SS], or -30s, -10m, -2h, -1d)";
    if (!std::regex_match(text, match, absolute)) return false;
    auto field = [&match](int index) { return std::atoi(match[index].str().c_str()); };
    std::tm tm = LocalCalendar(now);
    if (match[1].matched) {
        if (field(2) < 1 || field(2) > 12 || field(3) < 1 || field(3) > 31) return false;
        tm.tm_year = field(1) - 1900;
        tm.tm_mon = field(2) - 1;
        tm.tm_mday = field(3);
    }
    if (field(4) > 23 || field(5) > 59 || field(6) > 60) return false;
    tm.tm_hour = field(4);
    tm.tm_min = field(5);
    tm.tm_sec = match[6].matched ? field(6) : 0;
    tm.tm_isdst = -1;  // whatever daylight saving time says for that day
    std::time_t local = std::mktime(&tm);
    if (local == static_cast<std::time_t>(-1)) return false;
    *seconds = static_cast<std::int64_t>(local);
    return true;
}

}  // namespace tqlogctl

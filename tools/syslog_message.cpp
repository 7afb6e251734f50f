/*
 * Turns one log record into one syslog line in the RFC 5424 layout and frames such lines by
 * length, so they can share a byte stream and be cut apart again. FormatSyslogMessage first splits
 * the source position off the record's text, then joins priority, timestamp, cleaned header
 * fields, structured data and body. OctetCountedFrame puts the byte count in front of a message,
 * and TakeOctetCountedFrame undoes that on a buffer that may still be growing. The facility that
 * goes into the priority is a number, which ParseFacility obtains from a name or from digits.
 */
#include "syslog_message.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace tqlogctl {

namespace {

// The structured-data element of a record. 32473 is the enterprise number
// set aside for examples and private use (RFC 5612); tqlog has none of its
// own.
const char kSdId[] = "tqlog@32473";

// The index is the facility code that ParseFacility returns, so the order must stay. Codes 12 to
// 15 have no name here and are reached by number.
const char* const kFacilities[] = {"kern", "user",   "mail", "daemon", "auth", "syslog",
                                   "lpr",  "news",   "uucp", "cron",   "authpriv", "ftp"};

std::string Lower(const std::string& text) {
    std::string lower;
    // tolower is undefined for negative values other than EOF, which a plain char above 127 can
    // be; hence the cast.
    for (char c : text) lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    return lower;
}

// A header field: printable US-ASCII only, at most limit characters, "-" when
// nothing is left.
std::string HeaderField(const std::string& text, std::size_t limit) {
    std::string field;
    for (char c : text) {
        if (field.size() == limit) break;
        auto byte = static_cast<unsigned char>(c);
        // A space is replaced too, since it would split the header into one field more. The
        // replacement goes by byte: a two-byte UTF-8 character becomes "__".
        field.push_back(byte >= 33 && byte <= 126 ? c : '_');
    }
    return field.empty() ? "-" : field;
}

// A PARAM-VALUE: '"', '\' and ']' are escaped with a backslash.
std::string ParamValue(const std::string& text) {
    std::string value;
    for (char c : text) {
        if (c == '"' || c == '\\' || c == ']') value.push_back('\\');
        value.push_back(c);
    }
    return value;
}

// Days since 1970-01-01 of a civil date (proleptic Gregorian calendar).
long long DaysFromCivil(long long year, unsigned month, unsigned day) {
    // Years are counted from March, which puts the leap day last. For 1970-01-01 the year becomes
    // 1969, era 4, yearOfEra 369, dayOfYear 306 and dayOfEra 135080; 4 * 146097 + 135080 - 719468
    // is 0.
    year -= month <= 2 ? 1 : 0;
    long long era = (year >= 0 ? year : year - 399) / 400;
    auto yearOfEra = static_cast<unsigned>(year - era * 400);
    unsigned dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + static_cast<long long>(dayOfEra) - 719468;
}

// RFC 3339 with milliseconds and the local offset, e.g.
// 2026-12-23T17:04:05.123+01:00.
std::string Timestamp(unsigned int seconds, unsigned int milliseconds) {
    std::time_t time = static_cast<std::time_t>(seconds);
    std::tm* converted = std::localtime(&time);
    if (converted == nullptr) return "-";
    // localtime returns a pointer to storage that a later call may overwrite, so the fields are
    // copied.
    std::tm local = *converted;
    // The offset is what the local fields say beyond UTC; computed from the
    // fields, since the tm structure's own offset member is not standard.
    long long localSeconds =
        DaysFromCivil(local.tm_year + 1900LL, static_cast<unsigned>(local.tm_mon + 1),
                      static_cast<unsigned>(local.tm_mday)) * 86400LL +
        local.tm_hour * 3600LL + local.tm_min * 60LL + local.tm_sec;
    long long offsetMinutes = (localSeconds - static_cast<long long>(seconds)) / 60;
    // The sign is taken before llabs drops it: -12600 seconds are -210 minutes, printed as
    // "-03:30".
    char sign = offsetMinutes < 0 ? '-' : '+';
    offsetMinutes = std::llabs(offsetMinutes);
    char text[64];
    std::snprintf(text, sizeof(text), "%04d-%02d-%02dT%02d:%02d:%02d.%03u%c%02lld:%02lld",
                  local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                  local.tm_sec, milliseconds % 1000u, sign, offsetMinutes / 60, offsetMinutes % 60);
    return text;
}

}  // namespace

// Takes a name in either case, local0 to local7, or a number from 0 to 23. On false *facility is
// left as it was.
bool ParseFacility(const std::string& text, int* facility) {
    std::string lower = Lower(text);
    for (int i = 0; i < static_cast<int>(sizeof(kFacilities) / sizeof(kFacilities[0])); ++i) {
        if (lower == kFacilities[i]) {
            *facility = i;
            return true;
        }
    }
    // "local3" gives 16 + 3 = 19.
    if (lower.size() == 6 && lower.compare(0, 5, "local") == 0 && lower[5] >= '0' && lower[5] <= '7') {
        *facility = 16 + (lower[5] - '0');
        return true;
    }
    // At most two digits pass, so atoi cannot overflow: "07" gives 7, "007" is refused.
    if (lower.empty() || lower.size() > 2 || lower.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    int number = std::atoi(lower.c_str());
    if (number > 23) return false;
    *facility = number;
    return true;
}

// Syslog counts the other way round, with smaller numbers more severe: level 5 gives 2, level 2
// gives 6. A level beyond the table counts as 7, the least severe.
int SyslogSeverity(unsigned int level) {
    static const int kSeverities[] = {7, 7, 6, 4, 3, 2};
    return level < 6 ? kSeverities[level] : 7;
}

RecordText SplitRecordText(const std::string& text) {
    RecordText split;
    split.message = text;
    // "(file):line \r\n": the last "):" in front of the first line break,
    // since a file name may itself hold "):".
    std::size_t end = text.find(" \r\n");
    if (text.empty() || text[0] != '(' || end == std::string::npos) return split;
    std::size_t close = text.rfind("):", end);
    if (close == std::string::npos || close == 0) return split;
    std::string digits = text.substr(close + 2, end - close - 2);
    bool negative = !digits.empty() && digits[0] == '-';
    std::string magnitude = negative ? digits.substr(1) : digits;
    if (magnitude.empty() || magnitude.size() > 10 ||
        magnitude.find_first_not_of("0123456789") != std::string::npos) {
        return split;
    }
    split.file = text.substr(1, close - 1);
    split.line = static_cast<int>(std::strtol(digits.c_str(), nullptr, 10));
    split.message = text.substr(end + 3);
    return split;
}

// Takes off one line break at most: "a\r\n" gives "a", "a\n\n" gives "a\n", and a lone '\r' at the
// end stays.
std::string WithoutLineBreak(const std::string& text) {
    std::size_t length = text.size();
    if (length > 0 && text[length - 1] == '\n') {
        --length;
        if (length > 0 && text[length - 1] == '\r') --length;
    }
    return text.substr(0, length);
}

std::string FormatSyslogMessage(const TQLogRecord& record, const SyslogOrigin& origin) {
    RecordText text = SplitRecordText(record.text);
    std::string module = record.moduleName;
    // The facility fills the bits above the three of the severity: facility 1 with level 2 gives 1
    // * 8 + 6 = 14.
    int priority = origin.facility * 8 + SyslogSeverity(record.level);

    std::string message = "<" + std::to_string(priority) + ">1 " + Timestamp(record.timeSec, record.timeMs);
    message += " " + HeaderField(origin.hostname, 255);
    message += " " + HeaderField(origin.appName, 48);
    message += " " + HeaderField(std::to_string(origin.processId), 128);
    message += " " + HeaderField(module, 32);
    message += std::string(" [") + kSdId + " module=\"" + ParamValue(module) + "\"";
    // File and line appear only when SplitRecordText found a position.
    if (!text.file.empty()) {
        message += " file=\"" + ParamValue(text.file) + "\" line=\"" + std::to_string(text.line) + "\"";
    }
    message += "]";
    std::string body = WithoutLineBreak(text.message);
    if (!body.empty()) message += " " + body;
    return message;
}

// The count is in bytes and leaves out the space: "hello" becomes "5 hello".
std::string OctetCountedFrame(const std::string& message) {
    return std::to_string(message.size()) + " " + message;
}

// Takes one frame per call: "5 hello3 abc" yields "hello" and leaves "3 abc". On false both
// strings are untouched, so the caller can append more bytes and try again.
bool TakeOctetCountedFrame(std::string* stream, std::string* message) {
    std::size_t space = stream->find(' ');
    if (space == std::string::npos || space == 0 || space > 10) return false;
    std::size_t length = std::strtoul(stream->substr(0, space).c_str(), nullptr, 10);
    if (stream->size() < space + 1 + length) return false;
    *message = stream->substr(space + 1, length);
    stream->erase(0, space + 1 + length);
    return true;
}

}  // namespace tqlogctl

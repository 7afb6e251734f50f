/*
 * Turns a record into the text of a syslog message and parses the facility that goes into its
 * priority. FormatSyslogMessage splits the record's text into source position and message, then
 * writes the header fields in their fixed order, the structured data and the body. The frame for a
 * stream is a separate step on the finished message, so datagram transports can send the same text
 * without it. Nothing here keeps state between calls.
 */
#include "shipping/syslog_message.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "records/levels.h"
#include "records/local_time.h"
#include "records/record_format.h"

namespace tqlogctl {

namespace {

// The structured-data element of a record. 32473 is the enterprise number
// set aside for examples and private use (RFC 5612); tqlog has none of its
// own.
const char kSdId[] = "tqlog@32473";

// The position in the table is the facility number, from kern 0 to ftp 11, so the order must stay.
// 12 to 15 have no name here and can be given as numbers.
const char* const kFacilities[] = {"kern", "user",   "mail", "daemon", "auth", "syslog",
                                   "lpr",  "news",   "uucp", "cron",   "authpriv", "ftp"};

std::string Lower(const std::string& text) {
    std::string lower;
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
        // Bytes are replaced one by one, so a two-byte UTF-8 character becomes "__". A space is
        // replaced too, since a space ends the field.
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

}  // namespace

bool ParseFacility(const std::string& text, int* facility) {
    std::string lower = Lower(text);
    for (int i = 0; i < static_cast<int>(sizeof(kFacilities) / sizeof(kFacilities[0])); ++i) {
        if (lower == kFacilities[i]) {
            *facility = i;
            return true;
        }
    }
    // local0 to local7 are 16 to 23: "Local3" gives 16 + 3 = 19.
    if (lower.size() == 6 && lower.compare(0, 5, "local") == 0 && lower[5] >= '0' && lower[5] <= '7') {
        *facility = 16 + (lower[5] - '0');
        return true;
    }
    // At most two digits are let through, so atoi cannot overflow; 24 to 99 are refused below.
    if (lower.empty() || lower.size() > 2 || lower.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    int number = std::atoi(lower.c_str());
    if (number > 23) return false;
    *facility = number;
    return true;
}

std::string WithoutLineBreak(const std::string& text) {
    std::size_t length = text.size();
    if (length > 0 && text[length - 1] == '\n') {
        --length;
        // A CR is removed only together with the LF after it; a CR alone at the end stays.
        if (length > 0 && text[length - 1] == '\r') --length;
    }
    return text.substr(0, length);
}

std::string FormatSyslogMessage(const TQLogRecord& record, const SyslogOrigin& origin) {
    SplitText text = SplitFileLine(RecordText(record));
    std::string module = RecordModule(record);
    // Facility 1 with severity 6 gives 1 * 8 + 6 = 14, written as <14>.
    int priority = origin.facility * 8 + SyslogSeverity(static_cast<int>(record.level));

    std::string message = "<" + std::to_string(priority) + ">1 " + IsoTime(record.timeSec, record.timeMs % 1000u);
    message += " " + HeaderField(origin.hostname, 255);
    message += " " + HeaderField(origin.appName, 48);
    message += " " + HeaderField(std::to_string(origin.processId), 128);
    message += " " + HeaderField(module, 32);
    message += std::string(" [") + kSdId + " module=\"" + ParamValue(module) + "\"";
    if (text.hasFileLine) {
        message += " file=\"" + ParamValue(text.file) + "\" line=\"" + std::to_string(text.line) + "\"";
    }
    message += "]";
    std::string body = WithoutLineBreak(text.message);
    // With an empty body the message ends at the ']' without a space after it.
    if (!body.empty()) message += " " + body;
    return message;
}

std::string OctetCountedFrame(const std::string& message) {
    // The length counts bytes, not characters, and leaves out itself and the space: "hello"
    // becomes "5 hello".
    return std::to_string(message.size()) + " " + message;
}

}  // namespace tqlogctl

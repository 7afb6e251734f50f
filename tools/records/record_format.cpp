/*
 * Renders one record as text or as a JSON line. FormatRecord picks a header and a body, or
 * JsonLine, and adds the priority prefix last because it needs the finished lines. RecordText and
 * RecordModule copy the fixed-size fields within their bounds. The text formats escape names and
 * text, while JSON leaves quoting to its serializer.
 */
#include "records/record_format.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <regex>

#include <nlohmann/json.hpp>

#include "records/cursor.h"
#include "records/escape.h"
#include "records/levels.h"
#include "records/local_time.h"

namespace tqlogctl {

namespace {

// Indexed by level, 0 to 5, so the order must follow the levels.
const char* const kLevelColors[] = {"\x1b[90m", "\x1b[36m", "\x1b[32m", "\x1b[33m", "\x1b[31m", "\x1b[1;31m"};
const char kColorReset[] = "\x1b[0m";

std::string LevelField(unsigned level, bool color) {
    std::string name = PaddedLevelName(static_cast<int>(level));
    // A level above 5 has no entry in the table and goes without colour.
    if (!color || level > 5) return name;
    return kLevelColors[level] + name + kColorReset;
}

std::string WithoutTrailingLineBreak(std::string text) {
    // Line feed first, then carriage return, so \r\n goes whole; only one break is removed.
    if (!text.empty() && text.back() == '\n') text.pop_back();
    if (!text.empty() && text.back() == '\r') text.pop_back();
    return text;
}

// The text as short and iso show it: escaped, a file-and-line prefix joined
// to its message as compilers write positions (unless raw), a line feed at
// the end when the record brought none.
std::string Body(const std::string& text, bool raw) {
    std::string body = text;
    if (!raw) {
        SplitText split = SplitFileLine(text);
        // (src/a.cpp):42 \r\nfailed becomes src/a.cpp:42: failed.
        if (split.hasFileLine) body = split.file + ":" + std::to_string(split.line) + ": " + split.message;
    }
    // Escaping follows the joining so that the file name is covered too.
    body = EscapeText(body);
    if (body.empty() || body.back() != '\n') body.push_back('\n');
    return body;
}

std::string ShortHeader(const TQLogRecord& record, bool color) {
    std::tm local = LocalCalendar(record.timeSec);
    char stamp[48];
    // Closes the bracket that the return below opens; timeMs % 1000 keeps the field at three
    // digits.
    std::snprintf(stamp, sizeof(stamp), " %02d-%02d %02d:%02d:%02d.%03u] ", local.tm_mon + 1, local.tm_mday,
                  local.tm_hour, local.tm_min, local.tm_sec, record.timeMs % 1000);
    return "[" + LevelField(record.level, color) + " " + EscapeName(RecordModule(record)) + stamp;
}

std::string ProcessField(const RecordSource& source) {
    return (source.exe.empty() ? std::string("?") : EscapeName(source.exe)) + "[" + std::to_string(source.pid) + "]: ";
}

std::string IsoHeader(const TQLogRecord& record, const RecordSource& source, bool color, bool showProcess) {
    std::string header = IsoTime(record.timeSec, record.timeMs) + " " + LevelField(record.level, color) + " " +
                         EscapeName(RecordModule(record));
    // Either way the pid comes last: net app[123]: with the process shown, net[123]: without.
    if (showProcess) return header + " " + ProcessField(source);
    return header + "[" + std::to_string(source.pid) + "]: ";
}

std::string JsonLine(const TQLogRecord& record, const RecordSource& source, const std::string& hostname) {
    SplitText split = SplitFileLine(RecordText(record));
    std::string level = PaddedLevelName(static_cast<int>(record.level));
    // Takes off the padding. For a name of spaces alone npos + 1 wraps to 0 and everything is
    // erased.
    level.erase(level.find_last_not_of(' ') + 1);
    // Keeps keys in the order of insertion, so the assignments below set the order in the output.
    nlohmann::ordered_json object;
    object["time"] = IsoTime(record.timeSec, record.timeMs);
    object["hostname"] = hostname;
    object["level"] = level;
    object["priority"] = SyslogSeverity(static_cast<int>(record.level));
    object["module"] = RecordModule(record);
    object["pid"] = source.pid;
    object["exe"] = source.exe;
    if (split.hasFileLine) {
        object["file"] = split.file;
        object["line"] = split.line;
    }
    object["text"] = WithoutTrailingLineBreak(split.message);
    object["cursor"] = MakeCursor(record, source);
    // Texts are bytes in the host's code page; what is not UTF-8 becomes
    // U+FFFD rather than an exception.
    return object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

// Every line gets the prefix, since one record can hold several: with severity 4, a\nb\n becomes
// <4>a\n<4>b\n.
std::string WithPrioPrefix(const std::string& lines, int severity) {
    std::string prefix = "<" + std::to_string(severity) + ">";
    std::string out;
    std::size_t start = 0;
    while (start < lines.size()) {
        std::size_t end = lines.find('\n', start);
        // One past the line feed, so the break stays with its line; a last line without one runs
        // to the end.
        end = end == std::string::npos ? lines.size() : end + 1;
        out += prefix;
        out.append(lines, start, end - start);
        start = end;
    }
    return out;
}

}  // namespace

bool ParseOutputFormat(const std::string& text, OutputFormat* format) {
    if (text == "short") {
        *format = OutputFormat::kShort;
    } else if (text == "iso") {
        *format = OutputFormat::kIso;
    } else if (text == "json") {
        *format = OutputFormat::kJson;
    } else if (text == "raw") {
        *format = OutputFormat::kRaw;
    } else {
        return false;
    }
    return true;
}

std::string BoundedString(const char* field, std::size_t size) {
    // A field filled to its last byte has no terminating zero, so the search stops at size and the
    // whole field is taken.
    const void* end = std::memchr(field, 0, size);
    return std::string(field, end != nullptr ? static_cast<const char*>(end) - field : size);
}

std::string RecordText(const TQLogRecord& record) {
    return BoundedString(record.text, sizeof(record.text));
}

std::string RecordModule(const TQLogRecord& record) {
    return BoundedString(record.moduleName, sizeof(record.moduleName));
}

SplitText SplitFileLine(const std::string& text) {
    // The file name may hold parentheses; the line number and " \r\n" end
    // the prefix.
    static const std::regex prefix(R"(^\(([^\r\n]*)\):(-?[0-9]{1,10}) \r\n)");
    SplitText split;
    std::smatch match;
    if (std::regex_search(text, match, prefix)) {
        split.hasFileLine = true;
        split.file = match[1].str();
        split.line = std::strtol(match[2].str().c_str(), nullptr, 10);
        split.message = match.suffix().str();
    } else {
        split.message = text;
    }
    return split;
}

std::string FormatRecord(const TQLogRecord& record, const RecordSource& source, const FormatOptions& options) {
    std::string out;
    switch (options.format) {
    case OutputFormat::kShort:
    // Both share the header; raw differs only in that Body leaves the file-and-line prefix
    // unjoined.
    case OutputFormat::kRaw:
        out = ShortHeader(record, options.color) + (options.showProcess ? ProcessField(source) : "") +
              Body(RecordText(record), options.format == OutputFormat::kRaw);
        break;
    case OutputFormat::kIso:
        out = IsoHeader(record, source, options.color, options.showProcess) + Body(RecordText(record), false);
        break;
    case OutputFormat::kJson:
        out = JsonLine(record, source, options.hostname);
        break;
    }
    if (options.prioPrefix) out = WithPrioPrefix(out, SyslogSeverity(static_cast<int>(record.level)));
    return out;
}

}  // namespace tqlogctl

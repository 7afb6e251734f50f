#include "sinks/line_format.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "util/format/printf_format.h"
#include "util/level_names.h"
#include "util/time_value.h"

namespace tqlog {

namespace {

const char kLineWithThread[] = "[%s %s] (%.8X)%02u-%02u %02u:%02u:%02u.%03u: %.255s";
const char kLineWithoutThread[] = "[%s %s] %02u-%02u %02u:%02u:%02u.%03u: %.255s";

// The line through the library's own formatter, which writes what snprintf
// would; for the lines PutLine does not write.
int FormatLine(char* buffer, std::size_t size, const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::size_t text = 0;
    int length = FormatPrintf(buffer, size, format, args, &text);
    va_end(args);
    return length;
}

char* PutText(char* at, const char* text, std::size_t length) {
    std::memcpy(at, text, length);
    return at + length;
}

char* PutTwoDigits(char* at, unsigned value) {
    at[0] = static_cast<char>('0' + value / 10);
    at[1] = static_cast<char>('0' + value % 10);
    return at + 2;
}

// The line of the usual case written field by field, byte for byte what the
// templates above give: every number within its digits and the whole line
// within size. -1 for any other line, which FormatLine then writes (cut as
// snprintf cuts, and its numbers as wide as they are).
int PutLine(char* buffer, std::size_t size, const char* level, const char* module, std::uint32_t threadId,
            const unsigned (&clock)[5], unsigned millis, const char* text) {
    for (unsigned field : clock) {
        if (field > 99) return -1;
    }
    if (millis > 999) return -1;
    const std::size_t levelLength = std::strlen(level);
    const std::size_t moduleLength = std::strlen(module);
    const std::size_t textLength = strnlen(text, 255);
    // "[" level " " module "] " ["(" 8 digits ")"] "MM-DD hh:mm:ss.mmm: " text
    const std::size_t length =
        1 + levelLength + 1 + moduleLength + 2 + (threadId != 0 ? 10 : 0) + 20 + textLength;
    if (length >= size) return -1;
    char* at = buffer;
    *at++ = '[';
    at = PutText(at, level, levelLength);
    *at++ = ' ';
    at = PutText(at, module, moduleLength);
    *at++ = ']';
    *at++ = ' ';
    if (threadId != 0) {
        *at++ = '(';
        for (int shift = 28; shift >= 0; shift -= 4) *at++ = "0123456789ABCDEF"[(threadId >> shift) & 0xF];
        *at++ = ')';
    }
    at = PutTwoDigits(at, clock[0]);
    *at++ = '-';
    at = PutTwoDigits(at, clock[1]);
    *at++ = ' ';
    at = PutTwoDigits(at, clock[2]);
    *at++ = ':';
    at = PutTwoDigits(at, clock[3]);
    *at++ = ':';
    at = PutTwoDigits(at, clock[4]);
    *at++ = '.';
    *at++ = static_cast<char>('0' + millis / 100);
    at = PutTwoDigits(at, millis % 100);
    *at++ = ':';
    *at++ = ' ';
    at = PutText(at, text, textLength);
    *at = '\0';
    return static_cast<int>(length);
}

}  // namespace

const char* LevelName(std::uint8_t level, char (&scratch)[6]) {
    if (level < kNamedLevels) return kLevelNames[level];
    std::snprintf(scratch, sizeof(scratch), "L%03u ", static_cast<unsigned>(level));
    return scratch;
}

int FormatLogLine(const TQLogData& record, const char* moduleName, char* buffer,
                  std::size_t size) {
    // The seconds are an unsigned count, so dates past 2038 still show.
    std::tm local{};
    LocalTime64(static_cast<std::int64_t>(static_cast<std::uint32_t>(record.timeSec)), &local);
    return FormatLogLineAt(record, local, moduleName, buffer, size);
}

int FormatLogLineAt(const TQLogData& record, const std::tm& local, const char* moduleName,
                    char* buffer, std::size_t size) {
    char scratch[6];
    const char* level = LevelName(record.level, scratch);
    const char* module = moduleName != nullptr ? moduleName : "";
    unsigned month = static_cast<unsigned>(local.tm_mon + 1);
    unsigned day = static_cast<unsigned>(local.tm_mday);
    unsigned hour = static_cast<unsigned>(local.tm_hour);
    unsigned minute = static_cast<unsigned>(local.tm_min);
    unsigned second = static_cast<unsigned>(local.tm_sec);
    unsigned millis = static_cast<unsigned>(record.timeUsec / 1000);
    const unsigned clock[5] = {month, day, hour, minute, second};
    int put = PutLine(buffer, size, level, module, record.threadId, clock, millis, record.text);
    if (put >= 0) return put;
    if (record.threadId != 0) {
        return FormatLine(buffer, size, kLineWithThread, level, module, static_cast<unsigned>(record.threadId),
                          month, day, hour, minute, second, millis, record.text);
    }
    return FormatLine(buffer, size, kLineWithoutThread, level, module, month, day, hour, minute, second, millis,
                      record.text);
}

// The line goes to the stream in one call, so that lines written at the same
// moment by several threads never mix within a line.
int PrintLine(std::FILE* stream, const ModuleNameSource* names, const TQLogData& record) {
    char name[kModuleNameChars + 1];
    ModuleNameOf(names, record.moduleId, name);
    char line[kLineBufferSize];
    int length = FormatLogLine(record, name, line, sizeof(line));
    if (length < 0) return -1;
    if (length >= static_cast<int>(sizeof(line))) length = static_cast<int>(sizeof(line)) - 1;
    std::size_t written = std::fwrite(line, 1, static_cast<std::size_t>(length), stream);
    return written == static_cast<std::size_t>(length) ? length : -1;
}

}  // namespace tqlog

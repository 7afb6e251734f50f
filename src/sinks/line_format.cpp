#include "sinks/line_format.h"

#include <cstdio>
#include <ctime>

#include "util/level_names.h"
#include "util/time_value.h"

namespace tqlog {

namespace {

const char kLineWithThread[] = "[%s %s] (%.8X)%02u-%02u %02u:%02u:%02u.%03u: %.255s";
const char kLineWithoutThread[] = "[%s %s] %02u-%02u %02u:%02u:%02u.%03u: %.255s";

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
    if (record.threadId != 0) {
        return std::snprintf(buffer, size, kLineWithThread, level, module,
                             static_cast<unsigned>(record.threadId), month, day, hour, minute,
                             second, millis, record.text);
    }
    return std::snprintf(buffer, size, kLineWithoutThread, level, module, month, day, hour,
                         minute, second, millis, record.text);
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

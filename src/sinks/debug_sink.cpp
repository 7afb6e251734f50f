/*
 * Formats each record into a stack buffer and passes it to the debugger output in one call.
 */
#include "sinks/debug_sink.h"

#include "platform/console.h"
#include "sinks/line_format.h"

namespace tqlog {

int DebugSink::WriteLine(const TQLogData& record) {
    char name[kModuleNameChars + 1];
    ModuleNameOf(names_, record.moduleId, name);
    char line[2048];
    int length = FormatLogLine(record, name, line, sizeof(line));
    // A failed format may leave the buffer unterminated, so an empty string goes out.
    if (length < 0) line[0] = '\0';
    platform::DebugOutput(line);
    // The length is the uncut one, as from snprintf: 2047 still fits, 2048 lost its last
    // character.
    return length >= static_cast<int>(sizeof(line)) ? -1 : length;
}

}  // namespace tqlog

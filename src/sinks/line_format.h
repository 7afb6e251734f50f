// The text line of the debugger, console and file sinks:
//   "[LEVEL Module] (0000THID)MM-DD hh:mm:ss.mmm: text"
// with the thread-id field present only when the record carries a thread id.
#ifndef TQLOG_SINKS_LINE_FORMAT_H
#define TQLOG_SINKS_LINE_FORMAT_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>

#include "record/log_record.h"
#include "sinks/module_names.h"

namespace tqlog {

// The longest line a record can give: 303 characters plus the NUL, with room
// to spare.
constexpr std::size_t kLineBufferSize = 320;

// The five-character name of a level. Levels 0 to 5 have their names; a
// higher level (only the low 8 bits of a call's level reach a record) is
// shown as "L" and its three decimal digits, then a blank ("L044 "), so the
// columns stay aligned and no table is read past its end. scratch holds that
// form and must outlive the result.
const char* LevelName(std::uint8_t level, char (&scratch)[6]);

// Formats the line of record with the module name into buffer (at most size
// bytes with the NUL; size 0 writes nothing). Returns the length the whole
// line needs, as snprintf does: a result of size or more means the line was
// cut; negative on an encoding error. The text is printed as data, so '%' in
// it stays as it is, and at most 255 of its bytes are read.
int FormatLogLine(const TQLogData& record, const char* moduleName, char* buffer,
                  std::size_t size);
// The same with the local time of the record's second already converted, for
// a sink that converts once per second.
int FormatLogLineAt(const TQLogData& record, const std::tm& local, const char* moduleName,
                    char* buffer, std::size_t size);

// Formats the line, with the module's name from names (null: ""), and
// writes it to stream in one call, so that lines of several threads never
// mix. The line's length, or -1 when it could not be formatted or written.
int PrintLine(std::FILE* stream, const ModuleNameSource* names, const TQLogData& record);

}  // namespace tqlog

#endif

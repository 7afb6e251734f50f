// The printed names of the six named levels. Each is five characters long
// ("INFO " and "WARN " end with a blank), so whatever follows a name starts
// in one column; the text sinks and the reader print the same names.
#ifndef TQLOG_UTIL_LEVEL_NAMES_H
#define TQLOG_UTIL_LEVEL_NAMES_H

namespace tqlog {

constexpr unsigned kNamedLevels = 6;
inline constexpr const char* kLevelNames[kNamedLevels] = {"TRACE", "DEBUG", "INFO ",
                                                          "WARN ", "ERROR", "FATAL"};

}  // namespace tqlog

#endif

// What the rolling file sink keeps between records: the current file's start
// time, name and size, and the local time of the last second a line showed.
#ifndef TQLOG_SINKS_LOG_FILE_STATE_H
#define TQLOG_SINKS_LOG_FILE_STATE_H

#include <cstdint>
#include <ctime>

namespace tqlog {

// Room for the longest file name a directory can hold; a longer name drops
// records.
constexpr std::size_t kLogFileNameSize = 256;

struct LogFileState {
    // Seconds since 1970 of the current file's start; 0 before the first.
    std::int64_t startTime = 0;
    // Characters written to the current file, before any CR LF translation;
    // 0 means the next record starts a new file.
    std::uint32_t bytesWritten = 0;
    // The current file's name within the log directory, built when the file
    // starts; empty when it did not fit.
    char name[kLogFileNameSize] = {};
    // The second whose local time lineTime holds; -1 for none yet.
    std::int64_t lineSecond = -1;
    std::tm lineTime = {};
};

}  // namespace tqlog

#endif

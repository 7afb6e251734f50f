// TQLogData: the fixed-size record that Log builds and every sink reads.
#ifndef TQLOG_RECORD_LOG_RECORD_H
#define TQLOG_RECORD_LOG_RECORD_H

#include <cstdint>

namespace tqlog {

struct TQLogData {
    std::uint8_t moduleId;
    std::uint8_t level;        // the low 8 bits of the call's level
    std::int32_t timeSec;      // seconds since 1970-01-01 UTC
    std::int32_t timeUsec;     // microseconds within that second
    std::uint32_t threadId;    // 0 unless the module's thread-id flag is set
    std::int32_t length;       // characters in text before its first NUL, 0..255
    char text[256];            // NUL-terminated; the bytes after the NUL are undefined
};

}  // namespace tqlog

#endif

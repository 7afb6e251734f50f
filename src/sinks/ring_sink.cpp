#include "sinks/ring_sink.h"

#include <cstddef>
#include <cstring>

#include "tqlog.h"

namespace tqlog {

namespace {

// Milliseconds since the control block's start time, modulo 2^32. Unsigned
// 64-bit arithmetic gives the low 32 bits of the signed computation without
// its overflow, whatever start time another process may have written.
//
// A record from before the start time (the clock was set back) is stored at
// the start time: the count is unsigned, and the time before it would read
// back 49.7 days later.
std::uint32_t RingTimeMs(const TQLogData& record, std::int64_t startTime) {
    const std::int64_t second = static_cast<std::int64_t>(record.timeSec);
    if (second < startTime) return 0;
    std::uint64_t seconds = static_cast<std::uint64_t>(second) - static_cast<std::uint64_t>(startTime);
    std::uint64_t millis = static_cast<std::uint64_t>(static_cast<std::int64_t>(record.timeUsec / 1000));
    return static_cast<std::uint32_t>(seconds * 1000u + millis);
}

}  // namespace

void RingSink::Reset(SHMLOGHEAD* control, unsigned char* ring, std::int32_t ringSize, RingBacking backing) {
    control_ = control;
    startTime_ = 0;
    // The start time is not 8-aligned in the mapping, so it is copied rather
    // than loaded as one word.
    if (control != nullptr) {
        std::memcpy(&startTime_, reinterpret_cast<const unsigned char*>(control) + offsetof(SHMLOGHEAD, startTime),
                    sizeof(startTime_));
    }
    ring_.Reset(control, ring, ringSize, backing);
}

bool RingSink::Write(const TQLogData& record) {
    if (control_ == nullptr) return false;
    // The record's length is that of its text up to the first NUL, which
    // is what a reader checks the length byte against (the log call makes
    // it so); it is only kept within the bytes a record may hold.
    std::int32_t length = record.length < 0 ? 0 : record.length;
    if (length > kMaxTextLength) length = kMaxTextLength;
    // A length byte of 0 is the end marker: an empty record would hide every
    // record written after it from the readers, so it is left out.
    if (length == 0) return true;
    // Readers stop at a record whose level is above 5, so such a record is
    // kept as FATAL instead of ending every read at it.
    std::uint8_t level = record.level > TQLOG_LEVEL_FATAL ? static_cast<std::uint8_t>(TQLOG_LEVEL_FATAL)
                                                          : record.level;
    if (!ring_.Append(static_cast<std::uint8_t>(length), record.moduleId, level,
                      RingTimeMs(record, startTime_), record.text)) {
        lost_.fetch_add(1, std::memory_order_relaxed);
    }
    return true;
}

}  // namespace tqlog

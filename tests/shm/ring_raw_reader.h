// Reads ring records straight from the bytes, with the checks a reader
// applies, so that the sink's output is judged by the format alone.
#ifndef TQLOG_TESTS_SHM_RING_RAW_READER_H
#define TQLOG_TESTS_SHM_RING_RAW_READER_H

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "ring/ring_format.h"
#include "shm/layout.h"
#include "util/shared_access.h"

namespace tqlog {
namespace test {

struct RawRecord {
    std::int32_t position;
    std::uint8_t moduleId;
    std::uint8_t level;
    std::uint32_t timeMs;
    std::string text;
};

struct RingWalk {
    std::vector<RawRecord> records;
    std::int32_t end = -1;   // position of the end marker that stopped the walk
    bool damaged = false;    // a record failed the checks or a position was out of the ring
};

inline std::uint32_t ReadLittle32(const unsigned char* bytes) {
    return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
           static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

// Walks the chain from start until an end marker or a damaged record.
inline RingWalk WalkRing(const unsigned char* ring, std::int32_t ringSize, std::int32_t start) {
    RingWalk walk;
    std::int32_t position = start;
    for (std::int32_t steps = 0; steps <= ringSize / kRingRecordOverhead; ++steps) {
        if (position < 0 || position + kRingWrapMargin >= ringSize) {
            walk.damaged = true;
            return walk;
        }
        // The writer may be storing these bytes right now: each is loaded
        // once, as the reader of the library does.
        unsigned char record[kRingRecordOverhead + kMaxTextLength];
        record[0] = LoadShared(ring + position);
        std::uint8_t length = record[0];
        if (length == 0) {
            walk.end = position;
            return walk;
        }
        for (int i = 1; i < kRingRecordOverhead + length; ++i) record[i] = LoadShared(ring + position + i);
        const char* text = reinterpret_cast<const char*>(record + kRingRecordHeader);
        const void* nul = std::memchr(text, 0, length + 1u);
        if (nul != text + length || record[2] > 5) {
            walk.damaged = true;
            return walk;
        }
        walk.records.push_back({position, record[1], record[2], ReadLittle32(record + 3),
                                std::string(text, length)});
        position = NextRingPosition(position, length, ringSize);
    }
    walk.damaged = true;  // a cycle without an end marker
    return walk;
}

}  // namespace test
}  // namespace tqlog

#endif

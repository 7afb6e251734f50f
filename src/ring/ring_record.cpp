#include "ring/ring_record.h"

#include "tqlog.h"
#include "util/shared_access.h"

namespace tqlog {

RingRead ReadRingRecord(const unsigned char* ring, std::int32_t ringSize, std::int32_t position,
                        RingRecordCopy* out) {
    if (ring == nullptr || !IsRecordPosition(position, ringSize)) return RingRead::kDamaged;
    const unsigned char* slot = ring + position;
    // The text behind a length seen here is complete.
    std::uint8_t length = LoadSharedAcquire(slot);  // [R1]
    if (length == 0) return RingRead::kEnd;
    // Always true behind a record position (7 + 255 + 1 < 282); kept so
    // that the bound is stated where the bytes are read.
    if (static_cast<std::int64_t>(position) + kRingRecordOverhead + length > ringSize) {
        return RingRead::kDamaged;
    }

    // The other process may write these bytes while they are read; from here
    // on only the copy is looked at. Acquire order (a plain load on x86)
    // keeps each load ahead of the caller's later load of the drop sequence.
    out->length = length;
    out->moduleId = LoadSharedAcquire(slot + 1);  // [R2]
    out->level = LoadSharedAcquire(slot + 2);     // [R2]
    std::uint32_t time = 0;
    for (int i = 0; i < 4; ++i) {
        time |= static_cast<std::uint32_t>(LoadSharedAcquire(slot + 3 + i)) << (8 * i);  // [R2]
    }
    out->timeMs = time;
    for (int i = 0; i <= length; ++i) {
        out->text[i] = static_cast<char>(LoadSharedAcquire(slot + kRingRecordHeader + i));  // [R2]
    }

    if (out->level > TQLOG_LEVEL_FATAL) return RingRead::kDamaged;
    if (out->text[length] != 0) return RingRead::kDamaged;
    for (int i = 0; i < length; ++i) {
        if (out->text[i] == 0) return RingRead::kDamaged;
    }
    return RingRead::kRecord;
}

}  // namespace tqlog

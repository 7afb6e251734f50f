// One record of an attached ring, copied out and checked.
//
// Every byte of the ring can be written by any process that can open the
// region, so nothing read from it is trusted: the position is tested against
// the size that was actually mapped before it steers an access, and the
// record is copied out of the ring before it is checked, so that the bytes
// checked are the bytes used.
#ifndef TQLOG_RING_RING_RECORD_H
#define TQLOG_RING_RING_RECORD_H

#include <cstdint>

#include "ring/ring_format.h"

namespace tqlog {

// One record copied out of the ring.
struct RingRecordCopy {
    std::uint8_t length = 0;
    std::uint8_t moduleId = 0;
    std::uint8_t level = 0;
    std::uint32_t timeMs = 0;
    char text[kMaxTextLength + 1] = {};  // length bytes, then a NUL
};

enum class RingRead {
    kRecord,   // a record that passed the checks was copied
    kEnd,      // the end marker (length 0)
    kDamaged   // a bad position, or a record that fails the checks
};

// Copies the record at position of the ring (ringSize bytes) and checks it:
// no NUL within its text, a NUL behind it, a named level. The position is
// tested first (IsRecordPosition); no byte outside [ring, ring + ringSize) is
// read. Every byte is loaded with acquire order ([R1], [R2] of
// ring/ring_format.h), so a load of the drop sequence after the call ([R3])
// tells whether the copy may hold bytes of a later lap.
RingRead ReadRingRecord(const unsigned char* ring, std::int32_t ringSize, std::int32_t position,
                        RingRecordCopy* out);

}  // namespace tqlog

#endif

// A checked view of an attached region: the control block and the ring
// behind it, as the reader sees them.
//
// Every byte of the region can be written by any process that can open it,
// so nothing read from it is trusted. The checks live here, in one place:
// a size, a position or a length taken from the region is tested against the
// size that was actually mapped before it steers an access, and a record is
// copied out of the ring before it is checked, so that the bytes checked are
// the bytes used.
#ifndef TQLOG_READER_RING_VIEW_H
#define TQLOG_READER_RING_VIEW_H

#include <cstdint>
#include <string>

#include "shm/layout.h"

namespace tqlog {

// Whether a control block's sizes describe a region that can be mapped and
// walked: headerSize exactly the control block, and a ring that is either
// absent (0) or large enough for the ring rules, with the whole data size
// (and the region magic in front of it) representable as a region size.
bool IsValidBlockGeometry(std::int32_t headerSize, std::int32_t ringSize);

// Whether a record may start at position in a ring of ringSize bytes: inside
// the ring and in front of the wrap margin, so that the largest record and
// its end marker fit behind it.
bool IsRecordPosition(std::int64_t position, std::int32_t ringSize);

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
// read.
RingRead ReadRingRecord(const unsigned char* ring, std::int32_t ringSize, std::int32_t position,
                        RingRecordCopy* out);

// The name in the module entry of id within the control block, read byte by
// byte up to its NUL and at most the 10 bytes of the name field; for id 255,
// whose "entry" begins in the block's 2 spare bytes, at most those 2 bytes.
std::string ReadEntryName(const SHMLOGHEAD* block, unsigned id);

}  // namespace tqlog

#endif

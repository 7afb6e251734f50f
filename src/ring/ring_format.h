// The ring of records behind the control block: its byte format, the wrap
// rule, the drop sequence, and the memory ordering that writer and reader
// agree on. The writer (ring_writer.h) and the read cursor (ring_cursor.h,
// with the record checks of ring_record.h) are the two sides of this one
// protocol and live beside it.
//
// Record at ring offset P:
//   [0] length L (0 = end marker), [1] moduleId, [2] level,
//   [3..6] timeMs since startTime (unaligned, little-endian), [7..7+L) text,
//   [7+L] NUL. The next record follows at P + L + 8, or at 0 when that
//   position + kRingWrapMargin >= ringSize (NextRingPosition).
//
// The drop sequence (the ring's lap count). The writer counts the records it
// drops to make room and publishes the count like a sequence lock: odd while
// it moves oldestPos, then 2 x dropped, before it writes any byte of the
// space it freed. Record number n (counted from 0 since the ring was reset)
// has been dropped once the published count exceeds n; until then its bytes
// are those written. Sequence values are compared modulo 2^32, so a reader
// may lag up to 2^30 records behind. It is a field of the control block,
// reached only through DropSequenceOf (shm/layout.h). A region whose
// sequence stays 0 comes from a writer that publishes none and is read
// without lap checks.
//
// Memory ordering. No lock crosses the processes; every ordered access is
// one of these pairs, and carries its label where it is made. [R3] and
// [R4c] are relaxed loads kept in place by the acquire loads before them.
// Accesses without a label are relaxed: they tell whether the writer has
// moved, and steer nothing that the pairs below do not cover.
//
//   writer (RingWriter::Append)            reader (ReadRingRecord, RingCursor)
//   [W1] each byte of a record slot and    [R2] each byte of the copy, acquire,
//        the end marker behind it,              then [R3] the drop sequence:
//        release, after [W3] published          a byte of a later lap brings a
//        the drops that freed them              sequence that shows the record
//                                               copied was dropped
//   [W2] oldestPos within the sequence     [R4b] oldestPos, acquire, then [R4c]
//        lock, release, after the odd           the sequence again: a moved
//        sequence                               position shows a changed sequence
//   [W3] the drop sequence, even, release  [R4a] the drop sequence, acquire,
//                                               then [R4b]: the position is at
//                                               least the one of that count
//   [W4] oldestPos and writePos, published [R4b] as for [W2], so that no
//        again after each record, release       position pairs with an older
//                                               sequence than its own;
//                                          [R5] writePos, acquire: the length
//                                               byte of every record before it
//                                               is seen, so an end marker the
//                                               writer left behind is told
//                                               from the record being stored
//   [W5] the length byte, last of all,     [R1] the length byte, acquire: the
//        release                                record behind it is whole, and
//                                               so is the end marker behind it
//                                               (at offset 0 when it wrapped)
#ifndef TQLOG_RING_RING_FORMAT_H
#define TQLOG_RING_RING_FORMAT_H

#include <cstdint>

#include "shm/layout.h"

namespace tqlog {

constexpr int kRingWrapMargin = 282;      // no record starts within this of the end
constexpr int kRingRecordOverhead = 8;    // 7 header bytes + the NUL behind the text
constexpr int kRingRecordHeader = 7;
// The smallest ring for which the ring rules hold (one record always kept
// across the first wrap, the oldest position never on an end marker).
constexpr int kMinRingSize = 828;

inline bool DropSequenceIsStable(std::uint32_t sequence) { return (sequence & 1u) == 0; }
// Whether the record whose number doubled is recordTimesTwo was dropped by
// the time sequence was published. An odd sequence counts the drops already
// completed: the records being dropped are not overwritten before the next
// even value.
inline bool IsDropped(std::uint32_t sequence, std::uint32_t recordTimesTwo) {
    return static_cast<std::int32_t>((sequence & ~1u) - recordTimesTwo) > 0;
}

inline std::int32_t NextRingPosition(std::int32_t position, int length, std::int32_t ringSize) {
    std::int32_t next = position + length + kRingRecordOverhead;
    return next + kRingWrapMargin >= ringSize ? 0 : next;
}

// Whether a record may start at position in a ring of ringSize bytes: inside
// the ring and in front of the wrap margin, so that the largest record and
// its end marker fit behind it.
inline bool IsRecordPosition(std::int64_t position, std::int32_t ringSize) {
    return position >= 0 && position + kRingWrapMargin < ringSize;
}

}  // namespace tqlog

#endif

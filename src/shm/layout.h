// The one format that crosses process boundaries: the control block at the
// start of a process's region data, and the ring of records behind it.
// All numbers are little-endian.
#ifndef TQLOG_SHM_LAYOUT_H
#define TQLOG_SHM_LAYOUT_H

#include <cstddef>
#include <cstdint>

#include "tqlog.h"

namespace tqlog {

constexpr std::uint32_t SHMLOGHEAD_MAGIC = 0xF0890786u;
constexpr int kMaxModules = 255;          // ids 0..254; 255 names no module
constexpr int kHeaderSize = 3608;         // SHMLOGHEAD + 255 entries + 2 spare bytes
constexpr int kRingWrapMargin = 282;      // no record starts within this of the end
constexpr int kRingRecordOverhead = 8;    // 7 header bytes + the NUL behind the text
constexpr int kRingRecordHeader = 7;
constexpr int kMaxTextLength = 255;
// The smallest ring for which the ring rules hold (one record always kept
// across the first wrap, the oldest position never on an end marker).
constexpr int kMinRingSize = 828;
// Base of every process's region name, followed by the "%06d" process id.
constexpr const char kRegionBaseName[] = "TQLOGBUFFER";

#pragma pack(push, 1)
struct SHMLOGHEAD {
    std::uint32_t magic;        // SHMLOGHEAD_MAGIC once initialised
    std::int32_t headerSize;    // 3608; offset of the ring from the data start
    std::int32_t ringSize;      // bytes in the ring; 0 when there is none
    // The writer's drop sequence: twice the number of records it has dropped
    // from the ring (moved oldestPos over), modulo 2^32, and odd while it
    // moves oldestPos. Readers tell from it whether a record they copied was
    // dropped, and so possibly overwritten, meanwhile (see DropSequence).
    std::uint32_t reserved1;
    std::int64_t startTime;     // seconds since 1970 when the block was written
    std::uint8_t defaultFileLine;
    std::uint8_t defaultThreadId;
    std::uint8_t moduleCount;   // valid entries 0..moduleCount-1
    std::uint8_t reserved2;
    std::int32_t oldestPos;     // ring offset of the oldest record kept
    std::int32_t writePos;      // ring offset of the next record
    ModuleEntry modules[kMaxModules];
    std::uint8_t reserved3[2];
};
#pragma pack(pop)

static_assert(sizeof(ModuleEntry) == 14, "module entry layout");
static_assert(sizeof(SHMLOGHEAD) == static_cast<std::size_t>(kHeaderSize), "control block layout");
static_assert(offsetof(SHMLOGHEAD, startTime) == 16, "control block layout");
static_assert(offsetof(SHMLOGHEAD, moduleCount) == 26, "control block layout");
static_assert(offsetof(SHMLOGHEAD, oldestPos) == 28, "control block layout");
static_assert(offsetof(SHMLOGHEAD, modules) == 36, "control block layout");

// Ring record at ring offset P:
//   [0] length L (0 = end marker), [1] moduleId, [2] level,
//   [3..6] timeMs since startTime (unaligned, little-endian), [7..7+L) text,
//   [7+L] NUL. The next record follows at P + L + 8, or at 0 when that
//   position + kRingWrapMargin >= ringSize.
// The drop sequence in reserved1. The writer counts the records it drops and
// publishes the count like a sequence lock: odd while it moves oldestPos,
// then 2 x dropped, before it writes any byte of the space it freed. Record
// number n (counted from 0 since the ring was reset) has been dropped once
// the published count exceeds n; until then its bytes are those written.
// Sequence values are compared modulo 2^32, so a reader may lag up to 2^30
// records behind.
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

}  // namespace tqlog

#endif

// The control block at the start of a process's region data, the format
// that crosses process boundaries together with the ring behind it
// (ring/ring_format.h). All numbers are little-endian.
#ifndef TQLOG_SHM_LAYOUT_H
#define TQLOG_SHM_LAYOUT_H

#include <cstddef>
#include <cstdint>

#include "tqlog.h"

namespace tqlog {

constexpr std::uint32_t SHMLOGHEAD_MAGIC = 0xF0890786u;
constexpr int kMaxModules = 255;          // ids 0..254; 255 names no module
constexpr int kHeaderSize = 3608;         // SHMLOGHEAD + 255 entries + 2 spare bytes
// The longest text of a record, in every sink and in the ring.
constexpr int kMaxTextLength = 255;
// Base of every process's region name, followed by the "%06d" process id.
constexpr const char kRegionBaseName[] = "TQLOGBUFFER";

#pragma pack(push, 1)
struct SHMLOGHEAD {
    std::uint32_t magic;        // SHMLOGHEAD_MAGIC once initialised
    std::int32_t headerSize;    // 3608; offset of the ring from the data start
    std::int32_t ringSize;      // bytes in the ring; 0 when there is none
    // The ring's drop sequence (ring/ring_format.h); reached through
    // DropSequenceOf.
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

// The ring's drop sequence, its lap count (ring/ring_format.h says what it
// holds and how it is ordered).
inline std::uint32_t* DropSequenceOf(SHMLOGHEAD* block) { return &block->reserved1; }
inline const std::uint32_t* DropSequenceOf(const SHMLOGHEAD* block) { return &block->reserved1; }

}  // namespace tqlog

#endif

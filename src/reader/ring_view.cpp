#include "reader/ring_view.h"

#include <cstddef>
#include <limits>

#include "util/shared_access.h"

namespace tqlog {

namespace {

// The region adds its 4-byte magic in front of the data, and the region
// size is a 32-bit signed count.
constexpr std::int64_t kMaxDataSize = std::numeric_limits<std::int32_t>::max() - 4;

}  // namespace

bool IsValidBlockGeometry(std::int32_t headerSize, std::int32_t ringSize) {
    if (headerSize != kHeaderSize) return false;
    if (ringSize == 0) return true;
    if (ringSize < kMinRingSize) return false;
    // In 64 bits: a hostile ringSize close to the 32-bit limit must not wrap
    // the sum to a small region size.
    return static_cast<std::int64_t>(headerSize) + ringSize <= kMaxDataSize;
}

bool IsRecordPosition(std::int64_t position, std::int32_t ringSize) {
    return position >= 0 && position + kRingWrapMargin < ringSize;
}

RingRead ReadRingRecord(const unsigned char* ring, std::int32_t ringSize, std::int32_t position,
                        RingRecordCopy* out) {
    if (ring == nullptr || !IsRecordPosition(position, ringSize)) return RingRead::kDamaged;
    const unsigned char* slot = ring + position;
    // Acquire: the writer stores the text before the length byte (release),
    // so the text behind a length seen here is complete.
    std::uint8_t length = LoadSharedAcquire(slot);
    if (length == 0) return RingRead::kEnd;
    // Always true behind a record position (7 + 255 + 1 < 282); kept so
    // that the bound is stated where the bytes are read.
    if (static_cast<std::int64_t>(position) + kRingRecordOverhead + length > ringSize) {
        return RingRead::kDamaged;
    }

    // The other process may write these bytes while they are read; from here
    // on only the copy is looked at. Acquire order (a plain load on x86)
    // keeps each load ahead of the reader's later load of the drop sequence,
    // which tells whether these bytes may belong to a later lap.
    out->length = length;
    out->moduleId = LoadSharedAcquire(slot + 1);
    out->level = LoadSharedAcquire(slot + 2);
    std::uint32_t time = 0;
    for (int i = 0; i < 4; ++i) {
        time |= static_cast<std::uint32_t>(LoadSharedAcquire(slot + 3 + i)) << (8 * i);
    }
    out->timeMs = time;
    for (int i = 0; i <= length; ++i) {
        out->text[i] = static_cast<char>(LoadSharedAcquire(slot + kRingRecordHeader + i));
    }

    if (out->level > TQLOG_LEVEL_FATAL) return RingRead::kDamaged;
    if (out->text[length] != 0) return RingRead::kDamaged;
    for (int i = 0; i < length; ++i) {
        if (out->text[i] == 0) return RingRead::kDamaged;
    }
    return RingRead::kRecord;
}

std::string ReadEntryName(const SHMLOGHEAD* block, unsigned id) {
    std::string name;
    if (block == nullptr || id > static_cast<unsigned>(kMaxModules)) return name;
    const auto* bytes = reinterpret_cast<const unsigned char*>(block);
    std::size_t offset = offsetof(SHMLOGHEAD, modules) + sizeof(ModuleEntry) * id;
    std::size_t limit = sizeof(ModuleEntry::name);
    if (offset + limit > sizeof(SHMLOGHEAD)) limit = sizeof(SHMLOGHEAD) - offset;
    for (std::size_t i = 0; i < limit; ++i) {
        auto c = static_cast<char>(LoadShared(bytes + offset + i));
        if (c == 0) break;
        name.push_back(c);
    }
    return name;
}

}  // namespace tqlog

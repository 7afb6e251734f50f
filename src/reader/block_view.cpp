#include "reader/block_view.h"

#include <cstddef>
#include <limits>

#include "ring/ring_format.h"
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

std::int64_t LoadStartTime(const SHMLOGHEAD* block) {
    // startTime lies 4 bytes off an 8-byte boundary in the mapping; it is
    // read byte by byte rather than through a misaligned 64-bit pointer.
    const auto* bytes =
        reinterpret_cast<const unsigned char*>(block) + offsetof(SHMLOGHEAD, startTime);
    std::uint64_t value = 0;
    for (int i = 0; i < 8; ++i) {
        value |= static_cast<std::uint64_t>(LoadShared(bytes + i)) << (8 * i);
    }
    return static_cast<std::int64_t>(value);
}

}  // namespace tqlog

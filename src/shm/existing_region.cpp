/*
 * Maps four bytes more than the data asked for, accepts the object only when its first word is the
 * region magic, and hands out the bytes behind that word; Data() stays null after a failed Open.
 */
#include "shm/existing_region.h"

#include <cstdint>
#include <limits>

#include "shm/shared_mem_region.h"
#include "util/shared_access.h"

namespace tqlog {

bool ExistingRegion::Open(const std::string& objectName, int dataSize, const std::vector<std::string>& owners) {
    Close();
    // The magic word comes first, so size + 4 must stay a valid 32-bit size.
    if (dataSize < 0 || dataSize > std::numeric_limits<std::int32_t>::max() - 4) return false;
    if (!mapping_.OpenForReading(objectName.c_str(), owners)) return false;
    void* view = mapping_.Map(static_cast<std::size_t>(dataSize) + 4);
    // Acquire order keeps later reads of the data behind this load of the magic.
    if (view == nullptr || LoadSharedAcquire(static_cast<const std::uint32_t*>(view)) != kRegionMagic) {
        Close();
        return false;
    }
    data_ = static_cast<unsigned char*>(view) + 4;
    return true;
}

void ExistingRegion::Close() {
    mapping_.Close();
    data_ = nullptr;
}

}  // namespace tqlog

#include "shm/shared_mem_region.h"

#include <cstring>
#include <limits>

#include "platform/process.h"
#include "shm/region_names.h"
#include "util/shared_access.h"

namespace tqlog {

namespace {

const char kDefaultName[] = "DefaultSharedMemIntName";

}  // namespace

std::string CSharedMemRegion::MakeGlobalName(const std::string& baseName) {
    return GlobalObjectName(baseName);
}

std::string CSharedMemRegion::MakeLocalName(const std::string& baseName, const char* nameScope,
                                            std::uint32_t ownSession) {
    return LocalObjectName(baseName, nameScope, ownSession);
}

CSharedMemRegion::CSharedMemRegion(int mode, const char* baseName, int dataSize,
                                   const char* nameScope, platform::MappingOwner owner,
                                   const platform::MappingAccess& access)
    : owner_(owner), access_(access) {
    const std::string base =
        baseName != nullptr && *baseName != '\0' ? LowerCasedName(baseName) : std::string(kDefaultName);
    const std::uint32_t session = platform::SessionIdOf(platform::CurrentProcessId());
    globalName_ = MakeGlobalName(base);
    // Mode 1 always takes the calling process's own local name.
    localName_ = MakeLocalName(base, mode == 1 ? nullptr : nameScope, session);

    // The steps of the mode, in order, up to the first that yields a mapping.
    struct Step {
        const std::string* name;
        bool create;
    };
    Step steps[4];
    int stepCount = 0;
    switch (mode) {
    case 2:
        steps[stepCount++] = {&globalName_, false};
        steps[stepCount++] = {&localName_, false};
        steps[stepCount++] = {&globalName_, true};
        steps[stepCount++] = {&localName_, true};
        break;
    case 1:
    case 3:
        steps[stepCount++] = {&localName_, false};
        steps[stepCount++] = {&localName_, true};
        break;
    default:
        steps[stepCount++] = {&globalName_, false};
        steps[stepCount++] = {&globalName_, true};
        break;
    }

    // The magic word comes first, so size + 4 must stay a valid 32-bit size;
    // a negative size would otherwise turn into a huge one.
    const bool sizeValid =
        dataSize >= 0 && dataSize <= std::numeric_limits<std::int32_t>::max() - 4;
    const std::size_t mapSize = sizeValid ? static_cast<std::size_t>(dataSize) + 4 : 0;
    // A reader stops at the first object it finds, mapped or not; the
    // writing holder goes on past an object it cannot use.
    const bool skipUnusable = owner_ == platform::MappingOwner::kCurrentUser;
    bool haveMapping = false;
    for (int i = 0; i < stepCount && !haveMapping && sizeValid; ++i) {
        haveMapping = steps[i].create ? TryCreate(*steps[i].name, mapSize) : TryOpen(*steps[i].name);
        if (haveMapping && !MapData(mapSize, dataSize) && skipUnusable) {
            mapping_.Close();
            haveMapping = false;
        }
    }
}

CSharedMemRegion::~CSharedMemRegion() { Close(); }

bool CSharedMemRegion::TryOpen(const std::string& name) {
    return mapping_.Open(name.c_str(), owner_);
}

bool CSharedMemRegion::TryCreate(const std::string& name, std::size_t size) {
    return mapping_.Create(name.c_str(), size, owner_, access_);
}

bool CSharedMemRegion::MapData(std::size_t mapSize, int dataSize) {
    void* view = mapping_.Map(mapSize);
    if (view == nullptr) return false;
    auto* magic = static_cast<std::uint32_t*>(view);
    view_ = view;
    data_ = static_cast<unsigned char*>(view) + 4;
    if (LoadSharedAcquire(magic) != kRegionMagic) {
        // An object made new by this holder reads as zeros already; writing
        // it through would give every page memory at once (20 MB for the
        // default ring) instead of as the data grows.
        if (!mapping_.CreatedFresh()) std::memset(data_, 0, static_cast<std::size_t>(dataSize));
        StoreSharedRelease(magic, kRegionMagic);
    }
    return true;
}

void CSharedMemRegion::Close() {
    mapping_.Close();
    view_ = nullptr;
    data_ = nullptr;
}

}  // namespace tqlog

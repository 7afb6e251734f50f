#include "reader/reader.h"

#include <new>

#include "platform/process_lookup.h"
#include "shm/region_lookup.h"
#include "util/shared_access.h"

namespace tqlog {

CTQLOGReaderImp::~CTQLOGReaderImp() {
    Detach();
}

void CTQLOGReaderImp::Detach() {
    if (region_) region_->Close();
    region_.reset();
    control_ = nullptr;
    ringStart_ = nullptr;
    ringSize_ = 0;
    cursor_.Stop();
}

bool CTQLOGReaderImp::Attach(int processId) {
    Detach();
    // Names of an earlier process must not resolve against this one.
    modules_.clear();
    std::uint32_t target = processId == 0 ? platform::CurrentProcessId()
                                          : static_cast<std::uint32_t>(processId);
    try {
        // Only an object of the target's own user (or of an administrator)
        // is its region: another user may have taken its global name first
        // (pids can be foreseen), and the host then went on to its local
        // name, which comes next. A process that no longer runs may have
        // left its ring behind as an ended region.
        const RegionSearch search = RegionSearchOf(target);
        for (const std::string& name : search.names) {
            if (MapRegion(name, search.owners)) return true;
        }
    } catch (const std::bad_alloc&) {
        // The module map ran out of memory: the attach fails like any other.
        Detach();
        modules_.clear();
    }
    return false;
}

bool CTQLOGReaderImp::MapRegion(const std::string& objectName, const std::vector<std::string>& owners) {
    // First look: only the control block, to learn the sizes.
    ExistingRegion first;
    if (!first.Open(objectName, kHeaderSize, owners)) return false;
    auto* firstBlock = static_cast<SHMLOGHEAD*>(first.Data());
    if (LoadShared(&firstBlock->magic) != SHMLOGHEAD_MAGIC) return false;
    // The sizes are read once; from here on only these copies bound accesses,
    // whatever the block says later.
    std::int32_t headerSize = LoadShared(&firstBlock->headerSize);
    std::int32_t ringSize = LoadShared(&firstBlock->ringSize);
    if (!IsValidBlockGeometry(headerSize, ringSize)) return false;

    // Full view. The first view stays open meanwhile, so the object cannot
    // vanish and come back under the name at another size. An object smaller
    // than the size the header asks for cannot be mapped at it: no data.
    std::unique_ptr<ExistingRegion> full(new (std::nothrow) ExistingRegion());
    if (!full || !full->Open(objectName, headerSize + ringSize, owners)) return false;
    first.Close();
    auto* block = static_cast<SHMLOGHEAD*>(full->Data());
    if (LoadShared(&block->magic) != SHMLOGHEAD_MAGIC) return false;

    // Acquire: the writer publishes the count once the entries before it
    // are complete.
    unsigned count = LoadSharedAcquire(&block->moduleCount);
    for (unsigned i = 0; i < count && i < static_cast<unsigned>(kMaxModules); ++i) {
        modules_[ReadEntryName(block, i)] = static_cast<unsigned char>(i);
    }

    if (full->WasCut()) {
        // Truncated while the names were read.
        modules_.clear();
        return false;
    }
    region_ = std::move(full);
    control_ = block;
    ringStart_ = reinterpret_cast<unsigned char*>(block) + headerSize;
    ringSize_ = ringSize;
    cursor_.Start(control_, ringStart_, ringSize_, region_.get());
    return true;
}

bool CTQLOGReaderImp::IsValidModule(unsigned char module) const {
    // moduleCount is one byte, so every id below it (at most 254) names an
    // entry inside the control block.
    return control_ != nullptr && !region_->WasCut() &&
           module < LoadSharedAcquire(&control_->moduleCount);
}

unsigned char CTQLOGReaderImp::GetModuleId(const char* name) {
    if (name == nullptr) return TQLOG_NO_MODULE;
    auto found = modules_.find(name);
    return found == modules_.end() ? static_cast<unsigned char>(TQLOG_NO_MODULE) : found->second;
}

bool CTQLOGReaderImp::IsWritable() const {
    return control_ != nullptr && !region_->IsReadOnly();
}

bool CTQLOGReaderImp::SetModuleEnabled(unsigned char module, unsigned char value) {
    if (!IsWritable() || !IsValidModule(module)) return false;
    StoreShared(&control_->modules[module].enabled, value);
    return true;
}

unsigned char CTQLOGReaderImp::GetModuleEnabled(unsigned char module) {
    if (!IsValidModule(module)) return 0;
    return LoadShared(&control_->modules[module].enabled);
}

bool CTQLOGReaderImp::SetAllModulesLevel(unsigned char level) {
    if (!IsWritable() || region_->WasCut()) return false;
    unsigned count = LoadSharedAcquire(&control_->moduleCount);
    for (unsigned i = 0; i < count && i < static_cast<unsigned>(kMaxModules); ++i) {
        StoreShared(&control_->modules[i].level, level);
    }
    return true;
}

bool CTQLOGReaderImp::SetModuleLevel(unsigned char module, unsigned char level) {
    if (!IsWritable() || !IsValidModule(module)) return false;
    StoreShared(&control_->modules[module].level, level);
    return true;
}

int CTQLOGReaderImp::GetModuleLevel(unsigned char module) {
    if (!IsValidModule(module)) return 6;
    return LoadShared(&control_->modules[module].level);
}

int CTQLOGReaderImp::GetRingSize() {
    return control_ == nullptr ? 0 : ringSize_;
}

void CTQLOGReaderImp::SeekToEnd() {
    if (control_ != nullptr) cursor_.SeekToEnd();
}

void CTQLOGReaderImp::Rewind() {
    if (control_ != nullptr) cursor_.Rewind();
}

ModuleEntry* CTQLOGReaderImp::GetModuleEntry(unsigned char module) {
    if (control_ == nullptr || module == TQLOG_NO_MODULE) return nullptr;
    return &control_->modules[module];
}

}  // namespace tqlog

#include "reader/reader.h"

#include <cstdio>
#include <algorithm>
#include <cstring>
#include <ctime>
#include <new>

#include "platform/process_lookup.h"
#include "reader/ring_view.h"
#include "shm/region_lookup.h"
#include "util/level_names.h"
#include "util/shared_access.h"
#include "util/time_value.h"
#include "util/trace.h"

namespace tqlog {

namespace {

// startTime lies 4 bytes off an 8-byte boundary in the mapping; it is read
// byte by byte rather than through a misaligned 64-bit pointer.
std::int64_t LoadStartTime(const SHMLOGHEAD* block) {
    const auto* bytes =
        reinterpret_cast<const unsigned char*>(block) + offsetof(SHMLOGHEAD, startTime);
    std::uint64_t value = 0;
    for (int i = 0; i < 8; ++i) {
        value |= static_cast<std::uint64_t>(LoadShared(bytes + i)) << (8 * i);
    }
    return static_cast<std::int64_t>(value);
}

}  // namespace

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
        // name, which comes next.
        const std::vector<std::string> owners = RegionOwnersOf(target);
        for (const std::string& name : RegionObjectNamesOf(target)) {
            if (MapRegion(name, owners)) return true;
        }
    } catch (const std::bad_alloc&) {
        // The module map ran out of memory: the attach fails like any other.
        Detach();
        modules_.clear();
    }
    Trace("GetShmAddrforRead return NULL\n");
    return false;
}

bool CTQLOGReaderImp::MapRegion(const std::string& objectName, const std::vector<std::string>& owners) {
    // First look: only the control block, to learn the sizes.
    ExistingRegion first;
    if (!first.Open(objectName, kHeaderSize, owners)) {
        Trace("GetSharedBuf return null [%s]\n", objectName.c_str());
        return false;
    }
    auto* firstBlock = static_cast<SHMLOGHEAD*>(first.Data());
    if (LoadShared(&firstBlock->magic) != SHMLOGHEAD_MAGIC) {
        Trace("GetShmAddrforRead return NULL SHMLOGHEAD_MAGIC [%s]\n", objectName.c_str());
        return false;
    }
    // The sizes are read once; from here on only these copies bound accesses,
    // whatever the block says later.
    std::int32_t headerSize = LoadShared(&firstBlock->headerSize);
    std::int32_t ringSize = LoadShared(&firstBlock->ringSize);
    if (!IsValidBlockGeometry(headerSize, ringSize)) {
        Trace("GetShmAddrforRead bad sizes header %d ring %d\n", headerSize, ringSize);
        return false;
    }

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
        Trace("GetShmAddrforRead region shrank\n");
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

std::int64_t CTQLOGReaderImp::RecordSeconds(const RingRecordCopy& record) const {
    // Unsigned arithmetic: a hostile startTime must not overflow.
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(LoadStartTime(control_)) +
                                     record.timeMs / 1000u);
}

bool CTQLOGReaderImp::ReadLine(char* buffer, int size) {
    if (control_ == nullptr || buffer == nullptr || size <= 0) return false;
    if (ringSize_ == 0) return true;

    RingRecordCopy record;
    switch (cursor_.Next(&record)) {
    case RingRead::kEnd:
        return true;
    case RingRead::kDamaged:
        return false;
    case RingRead::kRecord:
        break;
    }

    std::tm local{};
    LocalTime64(RecordSeconds(record), &local);
    std::string name = ReadEntryName(control_, record.moduleId);

    char line[512];
    int length = std::snprintf(line, sizeof(line), "[%s %s %02u-%02u %02u:%02u:%02u.%03u] %s",
                               kLevelNames[record.level], name.c_str(),
                               static_cast<unsigned>(local.tm_mon + 1),
                               static_cast<unsigned>(local.tm_mday),
                               static_cast<unsigned>(local.tm_hour),
                               static_cast<unsigned>(local.tm_min),
                               static_cast<unsigned>(local.tm_sec),
                               static_cast<unsigned>(record.timeMs % 1000u), record.text);
    if (length < 0) return false;
    if (length >= static_cast<int>(sizeof(line))) length = static_cast<int>(sizeof(line)) - 1;

    // At most size bytes; a shorter line is padded with NULs, a longer one
    // fills the buffer without a terminator.
    if (length >= size) {
        std::memcpy(buffer, line, static_cast<std::size_t>(size));
    } else {
        std::memcpy(buffer, line, static_cast<std::size_t>(length));
        std::memset(buffer + length, 0, static_cast<std::size_t>(size - length));
    }
    return true;
}

int CTQLOGReaderImp::ReadRecord(TQLogRecord* out) {
    if (control_ == nullptr || out == nullptr) return -1;
    if (ringSize_ == 0) return 0;
    RingRecordCopy record;
    switch (cursor_.Next(&record)) {
    case RingRead::kEnd:
        return 0;
    case RingRead::kDamaged:
        return -1;
    case RingRead::kRecord:
        break;
    }
    std::memset(out, 0, sizeof(*out));
    out->timeSec = static_cast<unsigned int>(RecordSeconds(record));
    out->timeMs = record.timeMs % 1000u;
    out->level = record.level;
    out->module = record.moduleId;
    out->length = record.length;
    std::string name = ReadEntryName(control_, record.moduleId);
    std::memcpy(out->moduleName, name.data(), std::min(name.size(), sizeof(out->moduleName) - 1));
    std::memcpy(out->text, record.text, record.length);
    return 1;
}

int CTQLOGReaderImp::ReadInfo(TQLogRegionInfo* info) {
    if (control_ == nullptr || info == nullptr) return -1;
    info->startTime = static_cast<unsigned int>(LoadStartTime(control_));
    info->ringSize = ringSize_;
    info->moduleCount = LoadShared(&control_->moduleCount);
    return 0;
}

unsigned int CTQLOGReaderImp::Skipped() const {
    return cursor_.Skipped();
}

ModuleEntry* CTQLOGReaderImp::GetModuleEntry(unsigned char module) {
    if (control_ == nullptr || module == TQLOG_NO_MODULE) return nullptr;
    return &control_->modules[module];
}

}  // namespace tqlog

#include "reader/reader.h"

#include <cstdio>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <new>
#include <thread>

#include "platform/process.h"
#include "reader/ring_view.h"
#include "util/level_names.h"
#include "util/process_id.h"
#include "util/shared_access.h"
#include "util/time_value.h"
#include "util/trace.h"

namespace tqlog {

namespace {

// Regions are opened in the mode that tries the global name first, then the
// target's local name, so services and processes of every session are found.
constexpr int kReaderRegionMode = 2;
constexpr std::int32_t kInvalidCursor = -1;
// A writer keeps the drop sequence odd for a few stores. The reader spins
// this often, then yields for up to kSequenceWait before it takes the writer
// for dead in the middle (or hostile).
constexpr int kSequenceSpins = 1000;
constexpr std::chrono::milliseconds kSequenceWait{1000};
// Laps in a row within one read before the reader reports the end of the
// data for now: a writer that outruns every copy must not hold it for ever.
constexpr int kLapRetries = 64;
// Walks from the oldest record that the writer laps before they end.
constexpr int kWalkRestarts = 16;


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

// A region object constructed without throwing; null when it cannot be
// allocated. A region the system lets this process read but not write (its
// host shares it with a group) is opened for reading: records and levels can
// be read, not changed.
std::unique_ptr<CSharedMemRegion> OpenRegion(const std::string& baseName, int dataSize,
                                             const std::string& nameScope,
                                             platform::MappingOwner owner) {
    return std::unique_ptr<CSharedMemRegion>(new (std::nothrow) CSharedMemRegion(
        kReaderRegionMode, baseName.c_str(), dataSize, false, nameScope.c_str(), owner,
        platform::MappingAccess(), true));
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
    cursor_ = 0;
    walked_ = 0;
    walkWritePos_ = 0;
    walkSequence_ = 0;
    skipped_ = 0;
    cursorRecord2_ = 0;
    dropsSeen_ = false;
}

bool CTQLOGReaderImp::Attach(int processId) {
    Detach();
    std::uint32_t target = processId == 0 ? platform::CurrentProcessId()
                                          : static_cast<std::uint32_t>(processId);
    std::string baseName = std::string(kRegionBaseName) +
                           (processId == 0 ? GetProcessIdString() : FormatProcessId(processId));
    char scope[32];
    std::snprintf(scope, sizeof(scope), "%u", static_cast<unsigned>(platform::SessionIdOf(target)));
    // The process's own region is its own user's: another user's object
    // under the name (which the manager refused) must not pass for it.
    platform::MappingOwner owner = target == platform::CurrentProcessId()
                                       ? platform::MappingOwner::kCurrentUser
                                       : platform::MappingOwner::kAnyone;
    return AttachByName(baseName, scope, owner);
}

bool CTQLOGReaderImp::AttachByName(const std::string& baseName, const std::string& nameScope,
                                   platform::MappingOwner owner) {
    Detach();
    // Names of an earlier process must not resolve against this one.
    modules_.clear();
    try {
        return MapRegion(baseName, nameScope, owner);
    } catch (const std::bad_alloc&) {
        // The module map ran out of memory: the attach fails like any other.
        Detach();
        modules_.clear();
        Trace("GetShmAddrforRead return NULL\n");
        return false;
    }
}

bool CTQLOGReaderImp::MapRegion(const std::string& baseName, const std::string& nameScope,
                                platform::MappingOwner owner) {

    // First look: only the control block, to learn the sizes.
    std::unique_ptr<CSharedMemRegion> first = OpenRegion(baseName, kHeaderSize, nameScope, owner);
    if (!first) {
        Trace("GetShmAddrforRead return NULL\n");
        return false;
    }
    auto* firstBlock = static_cast<SHMLOGHEAD*>(first->GetData());
    if (firstBlock == nullptr) {
        first->Close();
        Trace("GetSharedBuf return null [%s]\n", baseName.c_str());
        Trace("GetShmAddrforRead return NULL\n");
        return false;
    }
    if (LoadShared(&firstBlock->magic) != SHMLOGHEAD_MAGIC) {
        first->Close();
        Trace("GetShmAddrforRead return NULL SHMLOGHEAD_MAGIC\n");
        return false;
    }
    // The sizes are read once; from here on only these copies bound accesses,
    // whatever the block says later.
    std::int32_t headerSize = LoadShared(&firstBlock->headerSize);
    std::int32_t ringSize = LoadShared(&firstBlock->ringSize);
    if (!IsValidBlockGeometry(headerSize, ringSize)) {
        first->Close();
        Trace("GetShmAddrforRead bad sizes header %d ring %d\n", headerSize, ringSize);
        return false;
    }

    // Full view. The first region stays open meanwhile, so the object cannot
    // vanish and be created afresh at the size a hostile header asked for.
    // An object smaller than that size cannot be mapped at it: no data.
    std::unique_ptr<CSharedMemRegion> full = OpenRegion(baseName, headerSize + ringSize, nameScope, owner);
    first->Close();
    first.reset();
    if (!full || full->GetData() == nullptr) {
        if (full) full->Close();
        Trace("GetShmAddrforRead return NULL\n");
        return false;
    }
    auto* block = static_cast<SHMLOGHEAD*>(full->GetData());
    if (LoadShared(&block->magic) != SHMLOGHEAD_MAGIC) {
        full->Close();
        Trace("GetShmAddrforRead return NULL SHMLOGHEAD_MAGIC\n");
        return false;
    }

    // Acquire: the writer publishes the count once the entries before it
    // are complete.
    unsigned count = LoadSharedAcquire(&block->moduleCount);
    for (unsigned i = 0; i < count && i < static_cast<unsigned>(kMaxModules); ++i) {
        modules_[ReadEntryName(block, i)] = static_cast<unsigned char>(i);
    }

    if (full->WasCut()) {
        // Truncated while the names were read.
        full->Close();
        modules_.clear();
        Trace("GetShmAddrforRead region shrank\n");
        return false;
    }
    region_ = std::move(full);
    control_ = block;
    ringStart_ = reinterpret_cast<unsigned char*>(block) + headerSize;
    ringSize_ = ringSize;
    cursor_ = 0;
    StartWalk();
    if (ringSize_ > 0) {
        // The cursor starts at offset 0; after a wrap the record there is not
        // the first one written, and its number is found along the chain.
        std::int32_t oldest = 0;
        std::uint32_t record2 = 0;
        LoadOldest(&oldest, &record2);
        if (record2 != 0) WalkFromOldestTo(0);
    }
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

void CTQLOGReaderImp::StartWalk() {
    walked_ = 0;
    walkWritePos_ = LoadShared(&control_->writePos);
    walkSequence_ = LoadShared(&control_->reserved1);
}

void CTQLOGReaderImp::PlaceCursor(std::int32_t position) {
    StartWalk();
    if (ringSize_ == 0) {
        cursor_ = 0;
        return;
    }
    cursor_ = IsRecordPosition(position, ringSize_) ? position : kInvalidCursor;
}

void CTQLOGReaderImp::LoadOldest(std::int32_t* position, std::uint32_t* recordTimesTwo) {
    std::uint32_t before = 0;
    std::int32_t oldest = 0;
    std::chrono::steady_clock::time_point giveUp{};
    for (int spin = 0;; ++spin) {
        before = LoadSharedAcquire(&control_->reserved1);
        oldest = LoadSharedAcquire(&control_->oldestPos);
        std::uint32_t after = LoadShared(&control_->reserved1);
        if (before == after && DropSequenceIsStable(before)) break;
        // The writer is inside its few stores, or was preempted there (on a
        // busy machine for a while): spin a little, then yield to it. One
        // that stays odd has died there; the drops it completed count.
        if (spin < kSequenceSpins) continue;
        auto now = std::chrono::steady_clock::now();
        if (spin == kSequenceSpins) giveUp = now + kSequenceWait;
        if (now >= giveUp) break;
        std::this_thread::yield();
    }
    if (before != 0) dropsSeen_ = true;
    *position = oldest;
    *recordTimesTwo = before & ~1u;
}

bool CTQLOGReaderImp::CursorDropped() {
    // The record's bytes were loaded with acquire order: a byte the writer
    // stored (release) after dropping the record makes this load see a
    // sequence at least as new as that drop.
    std::uint32_t sequence = LoadShared(&control_->reserved1);
    if (sequence != 0) dropsSeen_ = true;
    return dropsSeen_ && IsDropped(sequence, cursorRecord2_);
}

void CTQLOGReaderImp::JumpToOldest() {
    std::int32_t oldest = 0;
    std::uint32_t record2 = 0;
    LoadOldest(&oldest, &record2);
    skipped_ += (record2 - cursorRecord2_) / 2u;
    PlaceCursor(oldest);
    cursorRecord2_ = record2;
}

void CTQLOGReaderImp::WalkFromOldestTo(std::int32_t stopAt) {
    std::int32_t position = 0;
    std::uint32_t record2 = 0;
    for (int restart = 0; restart < kWalkRestarts; ++restart) {
        LoadOldest(&position, &record2);
        if (!IsRecordPosition(position, ringSize_)) {
            // No chain to walk: the position itself, as the writer said.
            position = stopAt;
            break;
        }
        bool lapped = false;
        std::int64_t walked = 0;
        while (position != stopAt) {
            if (walked > ringSize_) {
                // A chain longer than the ring loops (a hostile region).
                position = stopAt;
                break;
            }
            std::uint8_t length = LoadSharedAcquire(ringStart_ + position);
            std::uint32_t sequence = LoadShared(&control_->reserved1);
            if (sequence != 0) dropsSeen_ = true;
            if (dropsSeen_ && IsDropped(sequence, record2)) {
                lapped = true;
                break;
            }
            if (length == 0) break;
            std::int32_t next = NextRingPosition(position, length, ringSize_);
            walked += next == 0 ? ringSize_ - position : length + kRingRecordOverhead;
            position = next;
            record2 += 2u;
        }
        if (!lapped) break;
    }
    PlaceCursor(position);
    cursorRecord2_ = record2;
}

void CTQLOGReaderImp::SeekToEnd() {
    if (control_ == nullptr) return;
    if (ringSize_ == 0) {
        PlaceCursor(0);
        return;
    }
    // The write position tells where the end is; the walk tells the number
    // of the record that will be written there.
    WalkFromOldestTo(LoadShared(&control_->writePos));
}

void CTQLOGReaderImp::Rewind() {
    if (control_ == nullptr) return;
    std::int32_t oldest = 0;
    std::uint32_t record2 = 0;
    LoadOldest(&oldest, &record2);
    PlaceCursor(oldest);
    cursorRecord2_ = record2;
}

RingRead CTQLOGReaderImp::NextRecord(RingRecordCopy* record) {
    RingRead read = RingRead::kEnd;
    for (int lap = 0;; ++lap) {
        if (lap == kLapRetries) return RingRead::kEnd;
        read = ReadRingRecord(ringStart_, ringSize_, cursor_, record);
        // An object that shrank under the view reads as zeros from the cut
        // on: whatever came out of it is not the region's.
        if (region_->WasCut()) return RingRead::kDamaged;
        // What was copied counts only if the writer had not dropped it by
        // the end of the copy; a dropped record may hold bytes of a later lap
        // and still pass every check.
        if (cursor_ == kInvalidCursor || !CursorDropped()) break;
        JumpToOldest();
    }
    switch (read) {
    case RingRead::kEnd:
        StartWalk();
        return RingRead::kEnd;
    case RingRead::kDamaged:
        return RingRead::kDamaged;
    case RingRead::kRecord:
        break;
    }
    // The distance along the ring to the next record, the unread tail of
    // the lap included when it wraps.
    std::int32_t next = NextRingPosition(cursor_, record->length, ringSize_);
    std::int64_t step = next == 0 ? ringSize_ - cursor_ : record->length + kRingRecordOverhead;
    if (walked_ + step > ringSize_) {
        // A whole lap without an end marker. While the writer moves on, the
        // records ahead are newer ones and the walk goes on; over a ring
        // that does not change, the chain loops and reading stops here. On a
        // small ring the write position comes back often; a writer that has
        // dropped records meanwhile has moved on all the same.
        std::int32_t writePos = LoadShared(&control_->writePos);
        std::uint32_t sequence = LoadShared(&control_->reserved1);
        if (writePos == walkWritePos_ && sequence == walkSequence_) return RingRead::kDamaged;
        StartWalk();
    }
    walked_ += step;
    cursor_ = next;
    cursorRecord2_ += 2u;
    return RingRead::kRecord;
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
    switch (NextRecord(&record)) {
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
    switch (NextRecord(&record)) {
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
    return skipped_;
}

ModuleEntry* CTQLOGReaderImp::GetModuleEntry(unsigned char module) {
    if (control_ == nullptr || module == TQLOG_NO_MODULE) return nullptr;
    return &control_->modules[module];
}

}  // namespace tqlog

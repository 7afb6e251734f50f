// The control block's module table and the level filter. Entries are written
// under the manager lock and counted only once complete; the filter reads
// them without a lock. The count used for bounds is the manager's own:
// other processes may overwrite the shared one.
#include <cstring>

#include "core/manager.h"
#include "util/shared_access.h"
#include "util/time_value.h"

namespace tqlog {

namespace {
constexpr std::size_t kModuleNameMax = 9;
}

bool CTQLOGManagerImp::InitControlBlock() {
    if (!region_) return false;
    auto* control = static_cast<SHMLOGHEAD*>(region_->GetData());
    if (control == nullptr) return false;
    std::memset(control, 0, sizeof(SHMLOGHEAD));
    TimeValue now = {0, 0};
    GetTimeOfDay(&now);
    control->magic = SHMLOGHEAD_MAGIC;
    control->headerSize = kHeaderSize;
    control->ringSize = regionSize_ - kHeaderSize;
    control->startTime = static_cast<std::int64_t>(now.tv_sec);
    control->defaultFileLine = defaultFileLine_ ? 1 : 0;
    control->defaultThreadId = defaultThreadId_ ? 1 : 0;
    control_ = control;
    moduleCount_.store(0);
    return true;
}

unsigned char CTQLOGManagerImp::RegisterModule(const char* name, int /*reserved*/,
                                               unsigned char flags) {
    EnsureOwnState();
    if (control_ == nullptr || name == nullptr || name[0] == '\0') return 0;
    std::string key(name, strnlen(name, kModuleNameMax));
    ScopedLock hold(&lock_);
    std::uint8_t index = moduleCount_.load();
    if (index >= kMaxModules) return 0;
    auto found = modules_.find(key);
    if (found != modules_.end()) return found->second;

    ModuleEntry* entry = Entry(index);
    StoreShared(&entry->level, static_cast<unsigned char>(defaultLogLevel_));
    StoreShared(&entry->enabled, static_cast<unsigned char>(1));
    long level = ini_.GetLongValue("loglevel", key.c_str(), defaultLogLevel_);
    StoreShared(&entry->level, static_cast<unsigned char>(level & 0xFF));
    StoreShared(&entry->fileLine, static_cast<unsigned char>((flags & TQLOG_FLAG_FILELINE) ? 1 : 0));
    StoreShared(&entry->threadId, static_cast<unsigned char>((flags & TQLOG_FLAG_THREADID) ? 1 : 0));
    std::memset(entry->name, 0, sizeof(entry->name));
    std::memcpy(entry->name, key.data(), key.size());
    modules_[key] = index;

    // Published last: a reader that sees the new count sees a whole entry.
    moduleCount_.store(static_cast<std::uint8_t>(index + 1), std::memory_order_release);
    StoreSharedRelease(&control_->moduleCount, static_cast<std::uint8_t>(index + 1));
    return index;
}

unsigned char CTQLOGManagerImp::GetModuleId(const char* name) {
    EnsureOwnState();
    if (control_ == nullptr || name == nullptr || name[0] == '\0') return TQLOG_NO_MODULE;
    ScopedLock hold(&lock_);
    auto found = modules_.find(name);
    return found == modules_.end() ? TQLOG_NO_MODULE : found->second;
}

bool CTQLOGManagerImp::IsValidModule(unsigned char module) {
    EnsureOwnState();
    return control_ != nullptr && module < moduleCount_.load(std::memory_order_acquire);
}

bool CTQLOGManagerImp::IsLevelEnabled(unsigned char module, int level) {
    if (!IsValidModule(module)) return false;
    const ModuleEntry* entry = Entry(module);
    if (LoadShared(&entry->enabled) == 0) return false;
    return level >= static_cast<int>(LoadShared(&entry->level));
}

bool CTQLOGManagerImp::SetModuleEnabled(unsigned char module, unsigned char value) {
    if (!IsValidModule(module)) return false;
    StoreShared(&Entry(module)->enabled, value);
    return true;
}

bool CTQLOGManagerImp::SetModuleLevel(unsigned char module, unsigned char level) {
    if (!IsValidModule(module)) return false;
    StoreShared(&Entry(module)->level, level);
    return true;
}

bool CTQLOGManagerImp::SetModuleFileLine(unsigned char module, unsigned char value) {
    if (!IsValidModule(module)) return false;
    StoreShared(&Entry(module)->fileLine, value);
    return true;
}

bool CTQLOGManagerImp::SetModuleThreadId(unsigned char module, unsigned char value) {
    if (!IsValidModule(module)) return false;
    StoreShared(&Entry(module)->threadId, value);
    return true;
}

unsigned char CTQLOGManagerImp::GetModuleEnabled(unsigned char module) {
    return IsValidModule(module) ? LoadShared(&Entry(module)->enabled) : 0;
}

unsigned char CTQLOGManagerImp::GetModuleFileLine(unsigned char module) {
    return IsValidModule(module) ? LoadShared(&Entry(module)->fileLine) : 0;
}

unsigned char CTQLOGManagerImp::GetModuleThreadId(unsigned char module) {
    return IsValidModule(module) ? LoadShared(&Entry(module)->threadId) : 0;
}

}  // namespace tqlog

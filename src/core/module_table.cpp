// The control block's module table and the level filter. Entries are written
// under the manager lock and counted only once complete; the filter reads
// them without a lock. The count used for bounds is the manager's own:
// other processes may overwrite the shared one.
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/manager.h"
#include "util/shared_access.h"
#include "util/time_value.h"

namespace tqlog {

namespace {
constexpr std::size_t kModuleNameMax = 9;
}

void CTQLOGManagerImp::InitControlBlock(void* data) {
    auto* control = static_cast<SHMLOGHEAD*>(data);
    std::memset(control, 0, sizeof(SHMLOGHEAD));
    TimeValue now = {0, 0};
    GetTimeOfDay(&now);
    control->magic = SHMLOGHEAD_MAGIC;
    control->headerSize = kHeaderSize;
    control->ringSize = regionSize_ - kHeaderSize;
    control->startTime = static_cast<std::int64_t>(now.tv_sec);
    control->defaultFileLine = config_.defaultFileLine ? 1 : 0;
    control->defaultThreadId = config_.defaultThreadId ? 1 : 0;
    StoreShared(&moduleCount_, static_cast<std::uint8_t>(0));
    moduleTable_.modules = control->modules;
    control_ = control;
}

unsigned char CTQLOGManagerImp::RegisterModule(const char* name, int reserved,
                                               unsigned char flags) {
    // The name map allocates; running out of memory registers nothing and
    // gives the caller "Main", as any other refusal does.
    try {
        if (!EnsureOwnState()) return 0;
        return RegisterModuleOrThrow(name, reserved, flags);
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

unsigned char CTQLOGManagerImp::RegisterModuleOrThrow(const char* name, int /*reserved*/,
                                                      unsigned char flags) {
    if (control_ == nullptr || name == nullptr || name[0] == '\0') return 0;
    std::string key(name, strnlen(name, kModuleNameMax));
    ScopedLock hold(&lock_);
    std::uint8_t index = LoadShared(&moduleCount_);
    if (index >= kMaxModules) return 0;
    auto found = modules_.find(key);
    if (found != modules_.end()) return found->second;

    // Inserted first: once the map holds the name, nothing below allocates,
    // so the entry is never published without its name in the map.
    modules_[key] = index;
    ModuleEntry* entry = Entry(index);
    StoreShared(&entry->level, static_cast<unsigned char>(config_.defaultLogLevel));
    StoreShared(&entry->enabled, static_cast<unsigned char>(1));
    long level = config_.ModuleLevel(key);
    StoreShared(&entry->level, static_cast<unsigned char>(level & 0xFF));
    StoreShared(&entry->fileLine, static_cast<unsigned char>((flags & TQLOG_FLAG_FILELINE) ? 1 : 0));
    StoreShared(&entry->threadId, static_cast<unsigned char>((flags & TQLOG_FLAG_THREADID) ? 1 : 0));
    std::memset(entry->name, 0, sizeof(entry->name));
    std::memcpy(entry->name, key.data(), key.size());

    // Published last: a reader that sees the new count sees a whole entry.
    StoreSharedRelease(&moduleCount_, static_cast<std::uint8_t>(index + 1));
    StoreSharedRelease(&control_->moduleCount, static_cast<std::uint8_t>(index + 1));
    return index;
}

unsigned char CTQLOGManagerImp::GetModuleId(const char* name) {
    EnsureOwnState();
    if (control_ == nullptr || name == nullptr || name[0] == '\0') return TQLOG_NO_MODULE;
    // The lookup builds a key string, which may run out of memory.
    try {
        ScopedLock hold(&lock_);
        auto found = modules_.find(name);
        return found == modules_.end() ? TQLOG_NO_MODULE : found->second;
    } catch (const std::bad_alloc&) {
        return TQLOG_NO_MODULE;
    }
}

bool CTQLOGManagerImp::IsValidModule(unsigned char module) {
    return EnsureOwnState() && control_ != nullptr && module < LoadSharedAcquire(&moduleCount_);
}

bool CTQLOGManagerImp::IsLevelEnabled(unsigned char module, int level) {
    return Accepts(module, level);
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

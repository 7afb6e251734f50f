// The manager's module operations: registration and lookup under the
// manager lock, the level and flag bytes of an entry without one. Each
// first makes a forked child's own state, so that none touches a parent's
// view.
#include <new>

#include "core/manager.h"
#include "core/manager_parts.h"
#include "util/shared_access.h"

namespace tqlog {

unsigned char CTQLOGManagerImp::RegisterModule(const char* name, int /*reserved*/,
                                               unsigned char flags) {
    // The name map allocates; running out of memory registers nothing and
    // gives the caller "Main", as any other refusal does.
    try {
        if (!EnsureOwnState()) return 0;
        return RegisterModuleOrThrow(name, flags);
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

unsigned char CTQLOGManagerImp::RegisterModuleOrThrow(const char* name, unsigned char flags) {
    ScopedLock hold(&parts_->lock);
    return modules_.Register(name, flags, config_);
}

unsigned char CTQLOGManagerImp::GetModuleId(const char* name) {
    EnsureOwnState();
    // The lookup builds a key string, which may run out of memory.
    try {
        ScopedLock hold(&parts_->lock);
        return modules_.Find(name);
    } catch (const std::bad_alloc&) {
        return TQLOG_NO_MODULE;
    }
}

bool CTQLOGManagerImp::IsLevelEnabled(unsigned char module, int level) {
    return modules_.Accepts(module, level);
}

bool CTQLOGManagerImp::SetModuleEnabled(unsigned char module, unsigned char value) {
    if (!IsValidModule(module)) return false;
    StoreShared(&modules_.Entry(module)->enabled, value);
    return true;
}

bool CTQLOGManagerImp::SetModuleLevel(unsigned char module, unsigned char level) {
    if (!IsValidModule(module)) return false;
    StoreShared(&modules_.Entry(module)->level, level);
    return true;
}

bool CTQLOGManagerImp::SetModuleFileLine(unsigned char module, unsigned char value) {
    if (!IsValidModule(module)) return false;
    StoreShared(&modules_.Entry(module)->fileLine, value);
    return true;
}

bool CTQLOGManagerImp::SetModuleThreadId(unsigned char module, unsigned char value) {
    if (!IsValidModule(module)) return false;
    StoreShared(&modules_.Entry(module)->threadId, value);
    return true;
}

unsigned char CTQLOGManagerImp::GetModuleEnabled(unsigned char module) {
    return IsValidModule(module) ? LoadShared(&modules_.Entry(module)->enabled) : 0;
}

unsigned char CTQLOGManagerImp::GetModuleFileLine(unsigned char module) {
    return IsValidModule(module) ? LoadShared(&modules_.Entry(module)->fileLine) : 0;
}

unsigned char CTQLOGManagerImp::GetModuleThreadId(unsigned char module) {
    return IsValidModule(module) ? LoadShared(&modules_.Entry(module)->threadId) : 0;
}

}  // namespace tqlog

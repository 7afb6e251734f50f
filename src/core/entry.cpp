// The exported entry points of the manager.
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/contain.h"
#include "core/manager.h"
#include "platform/lifetime.h"
#include "sync/mutex.h"

namespace tqlog {

namespace {

const char kVersion[] = "1.0.0";

// Published only once InitAppender has finished, so no thread can use a
// half-initialised manager.
std::atomic<CTQLOGManagerImp*> g_manager{nullptr};
// The published manager's module table, null while there is none or the
// manager is inert: the one load of the macros' fast path.
std::atomic<const TQLogModuleTable*> g_moduleTable{nullptr};
CTQMutex g_creationLock;
std::string g_configPathOverride;

// A host that ends normally without Shutdown still gets its queued records
// written. The manager is never destroyed, so its region is never closed;
// without the release, a host that ends normally would leave its region's
// name behind on POSIX until the next manager's sweep.
void FinishAtExit() {
    CTQLOGManagerImp* manager = g_manager.load(std::memory_order_acquire);
    if (manager == nullptr) return;
    manager->Shutdown();
    manager->ReleaseRegionName();
}

// The manager, set up; null when memory ran out meanwhile. Such a manager is
// not published, so the next call tries again once memory is back, rather
// than hand out one that lacks its region, its sink or "Main" for good.
CTQLOGManagerImp* CreateManager() {
    CTQLOGManagerImp* manager = nullptr;
    const bool created = RunContained([&] {
        manager = g_configPathOverride.empty() ? new CTQLOGManagerImp()
                                               : new CTQLOGManagerImp(g_configPathOverride);
        manager->InitAppender();
    });
    if (created) return manager;
    delete manager;
    return nullptr;
}

// The creation lock first, then the manager's own: the order in which
// creation takes them.
void PrepareFork() {
    g_creationLock.Lock();
    CTQLOGManagerImp* manager = g_manager.load(std::memory_order_acquire);
    if (manager != nullptr) manager->PrepareFork();
}

void ResumeInParent() {
    CTQLOGManagerImp* manager = g_manager.load(std::memory_order_acquire);
    if (manager != nullptr) manager->ResumeInParent();
    g_creationLock.Unlock();
}

void ResumeInChild() {
    CTQLOGManagerImp* manager = g_manager.load(std::memory_order_acquire);
    if (manager != nullptr) manager->ResumeInChild();
    g_creationLock.ResetInForkedChild();
}

// Set when the library loads, so that no fork can find the creation lock
// held by a thread that will not exist in the child.
const bool g_forkHandlersSet =
    (platform::RunAroundFork(&PrepareFork, &ResumeInParent, &ResumeInChild), true);

}  // namespace

void SetConfigPathForTesting(const std::string& path) {
    ScopedLock hold(&g_creationLock);
    g_configPathOverride = path;
}

}  // namespace tqlog

using tqlog::CTQLOGManagerImp;

ITQLOGManager::ITQLOGManager() = default;
ITQLOGManager::ITQLOGManager(const ITQLOGManager&) = default;
ITQLOGManager& ITQLOGManager::operator=(const ITQLOGManager&) = default;

extern "C" TQLOG_API ITQLOGManager* getTQLogInstV2(const char* version) {
    if (version == nullptr) return nullptr;
    CTQLOGManagerImp* manager = tqlog::g_manager.load(std::memory_order_acquire);
    if (manager != nullptr) return manager;
    if (std::strcmp(version, tqlog::kVersion) != 0) return nullptr;
    tqlog::ScopedLock hold(&tqlog::g_creationLock);
    manager = tqlog::g_manager.load(std::memory_order_acquire);
    if (manager == nullptr) {
        manager = tqlog::CreateManager();
        if (manager == nullptr) return nullptr;
        tqlog::g_moduleTable.store(manager->PublishedTable(), std::memory_order_release);
        // The writer runs library code, and the exit handler will.
        tqlog::platform::KeepLibraryLoaded();
        tqlog::g_manager.store(manager, std::memory_order_release);
        std::atexit(&tqlog::FinishAtExit);
    }
    return manager;
}

extern "C" TQLOG_API ITQLOGManager* getTQLogInst() {
    return getTQLogInstV2(tqlog::kVersion);
}

extern "C" TQLOG_API const TQLogModuleTable* getTQLogModuleTable(void) {
    const TQLogModuleTable* table = tqlog::g_moduleTable.load(std::memory_order_acquire);
    if (table != nullptr) return table;
    // The first macro of a host may come before anything else asked for the
    // manager; like CLOG_FORMAT it creates it. An inert manager has no table.
    ITQLOGManager* manager = getTQLogInstV2(tqlog::kVersion);
    return manager != nullptr ? static_cast<CTQLOGManagerImp*>(manager)->PublishedTable() : nullptr;
}

extern "C" TQLOG_API int CLOG_FORMAT(int module, int level, const char* format, ...) {
    ITQLOGManager* manager = getTQLogInstV2(tqlog::kVersion);
    if (manager == nullptr) return -1;
    auto id = static_cast<unsigned char>(module & 0xFF);
    if (!manager->IsLevelEnabled(id, level)) return 0;
    char message[1024] = {};
    if (format != nullptr) {
        va_list args;
        va_start(args, format);
        std::vsnprintf(message, sizeof(message) - 1, format, args);
        va_end(args);
    }
    manager->Log(id, level, "", 0, "%s", message);
    return 1;
}

// The recursive in-process lock is a critical section: taking a free one
// costs no kernel call, and the owning thread may enter it again.
#ifndef _WIN32
#error "mutex_win32.cpp is the Windows implementation of platform/mutex.h"
#endif

#include "platform/mutex.h"

#include <new>

#include <windows.h>

namespace tqlog {
namespace platform {

namespace {
CRITICAL_SECTION* Native(unsigned char* storage) {
    return reinterpret_cast<CRITICAL_SECTION*>(storage);
}
}  // namespace

RecursiveMutex::RecursiveMutex() {
    static_assert(sizeof(CRITICAL_SECTION) <= sizeof(storage_), "storage too small");
    static_assert(alignof(CRITICAL_SECTION) <= 8, "storage under-aligned");
    // No spin count, as on POSIX (see mutex_posix.cpp): spinning threads
    // slowed the contended log call down there.
    InitializeCriticalSection(new (storage_) CRITICAL_SECTION);
}

RecursiveMutex::~RecursiveMutex() {
    DeleteCriticalSection(Native(storage_));
}

void RecursiveMutex::Lock() {
    EnterCriticalSection(Native(storage_));
}

void RecursiveMutex::Unlock() {
    LeaveCriticalSection(Native(storage_));
}

void RecursiveMutex::ResetInForkedChild() {
    // Windows processes do not fork.
}

}  // namespace platform
}  // namespace tqlog

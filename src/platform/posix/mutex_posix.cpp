#ifdef _WIN32
#error "mutex_posix.cpp is the POSIX implementation; build src/platform/win32 on Windows"
#endif

#include "platform/mutex.h"

#include <new>

#include <pthread.h>

namespace tqlog {
namespace platform {

static_assert(sizeof(pthread_mutex_t) <= 64, "RecursiveMutex storage is too small");
static_assert(alignof(pthread_mutex_t) <= 8, "RecursiveMutex storage is not aligned enough");

namespace {

pthread_mutex_t* Native(unsigned char* storage) {
    return std::launder(reinterpret_cast<pthread_mutex_t*>(storage));
}

// Tries before Lock sleeps. The lock is held for one record's copy, well
// below the cost of a futex wait and wake, so a short spin usually gets it.
constexpr int kSpinTries = 50;

inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

void InitRecursive(unsigned char* storage) {
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(new (storage) pthread_mutex_t, &attributes);
    pthread_mutexattr_destroy(&attributes);
}

}  // namespace

RecursiveMutex::RecursiveMutex() { InitRecursive(storage_); }

RecursiveMutex::~RecursiveMutex() { pthread_mutex_destroy(Native(storage_)); }

// glibc's adaptive mutex spins but cannot be recursive, so the spin is
// done here with trylock, which also takes the lock again for its holder.
void RecursiveMutex::Lock() {
    pthread_mutex_t* mutex = Native(storage_);
    for (int i = 0; i < kSpinTries; ++i) {
        if (pthread_mutex_trylock(mutex) == 0) return;
        for (int j = 0; j < 8; ++j) CpuRelax();
    }
    pthread_mutex_lock(mutex);
}

void RecursiveMutex::Unlock() { pthread_mutex_unlock(Native(storage_)); }

// glibc records a recursive mutex's owner by thread id, and the child's
// thread has a new one: the unlock fails (EPERM) and changes nothing but the
// view of tools that follow locks. The fresh mutex in the same place is what
// frees it.
void RecursiveMutex::ResetInForkedChild() {
    pthread_mutex_unlock(Native(storage_));
    InitRecursive(storage_);
}

}  // namespace platform
}  // namespace tqlog

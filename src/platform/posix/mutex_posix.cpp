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

// No spin before the sleep: measured side by side, a spin of trylocks (with
// or without waiting on loads) took the 8-thread p50 of a sync ring call from
// about 560 ns to 1,200-1,800 ns, as every spinner competes for the line the
// holder must hand on; the sleeping mutex lets one thread at a time through.
void RecursiveMutex::Lock() { pthread_mutex_lock(Native(storage_)); }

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

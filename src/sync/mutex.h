// CTQMutex, a recursive lock local to the process, and ScopedLock, which
// holds one for the extent of a block.
#ifndef TQLOG_SYNC_MUTEX_H
#define TQLOG_SYNC_MUTEX_H

#include "platform/mutex.h"

namespace tqlog {

class CTQMutex {
public:
    CTQMutex() = default;
    virtual ~CTQMutex() = default;
    CTQMutex(const CTQMutex&) = delete;
    CTQMutex& operator=(const CTQMutex&) = delete;

    void Lock() { lock_.Lock(); }
    void Unlock() { lock_.Unlock(); }
    // In a forked child, for a lock the forking thread held across the fork.
    void ResetInForkedChild() { lock_.ResetInForkedChild(); }

private:
    platform::RecursiveMutex lock_;
};

class ScopedLock {
public:
    explicit ScopedLock(CTQMutex* mutex) : mutex_(mutex) { mutex_->Lock(); }
    ~ScopedLock() { mutex_->Unlock(); }
    ScopedLock(const ScopedLock&) = delete;
    ScopedLock& operator=(const ScopedLock&) = delete;

private:
    CTQMutex* mutex_;
};

}  // namespace tqlog

#endif

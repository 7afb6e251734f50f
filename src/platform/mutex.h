// A recursive lock local to the process (a critical section on Windows, a
// recursive pthread mutex on POSIX). No operating-system header leaks out:
// the native object lives in opaque, aligned storage.
#ifndef TQLOG_PLATFORM_MUTEX_H
#define TQLOG_PLATFORM_MUTEX_H

namespace tqlog {
namespace platform {

class RecursiveMutex {
public:
    RecursiveMutex();   // never fails visibly
    ~RecursiveMutex();  // must not be held
    RecursiveMutex(const RecursiveMutex&) = delete;
    RecursiveMutex& operator=(const RecursiveMutex&) = delete;

    void Lock();    // blocks until free; the holder may take it again
    void Unlock();  // once for every Lock
    // In a forked child whose forking thread held the lock (the child's
    // thread has another id, so it cannot unlock it): makes it free again.
    void ResetInForkedChild();

private:
    alignas(8) unsigned char storage_[64];
};

}  // namespace platform
}  // namespace tqlog

#endif

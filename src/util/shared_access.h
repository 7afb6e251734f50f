// Loads and stores of words that other threads or other processes read and
// write without a lock: the control block's header fields and module entries.
// Each access is one atomic access of the word's own size, so a reader sees
// either the old or the new value, and the sanitizers see no race.
#ifndef TQLOG_UTIL_SHARED_ACCESS_H
#define TQLOG_UTIL_SHARED_ACCESS_H

namespace tqlog {

template <class T>
inline T LoadShared(const T* where) {
    return __atomic_load_n(where, __ATOMIC_RELAXED);
}

template <class T>
inline T LoadSharedAcquire(const T* where) {
    return __atomic_load_n(where, __ATOMIC_ACQUIRE);
}

template <class T>
inline void StoreShared(T* where, T value) {
    __atomic_store_n(where, value, __ATOMIC_RELAXED);
}

template <class T>
inline void StoreSharedRelease(T* where, T value) {
    __atomic_store_n(where, value, __ATOMIC_RELEASE);
}

}  // namespace tqlog

#endif

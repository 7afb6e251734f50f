// The exported ways to readers: the one of the process, and readers of
// their own (handles) for tools that follow several regions at once.
#include <atomic>
#include <new>

#include "platform/lifetime.h"
#include "reader/reader.h"
#include "sync/mutex.h"

namespace tqlog {

namespace {

// Published after construction, so a thread that sees the pointer without
// the lock sees a whole reader.
std::atomic<ITQLOGReader*> g_reader{nullptr};
// The reader lock: serialises the creation of the reader, nothing else.
CTQMutex g_readerLock;

// A child forked while another thread creates the reader gets the lock free.
void LockReaderForFork() { g_readerLock.Lock(); }
void UnlockReaderInParent() { g_readerLock.Unlock(); }
void ResetReaderLockInChild() { g_readerLock.ResetInForkedChild(); }
const bool g_forkHandlersSet =
    (platform::RunAroundFork(&LockReaderForFork, &UnlockReaderInParent, &ResetReaderLockInChild),
     true);

}  // namespace

}  // namespace tqlog

ITQLOGReader::ITQLOGReader() = default;
ITQLOGReader::ITQLOGReader(const ITQLOGReader&) = default;
ITQLOGReader& ITQLOGReader::operator=(const ITQLOGReader&) = default;

ITQLOGReader* ITQLOGReader::getInst() {
    ITQLOGReader* reader = tqlog::g_reader.load(std::memory_order_acquire);
    if (reader != nullptr) return reader;
    tqlog::ScopedLock hold(&tqlog::g_readerLock);
    reader = tqlog::g_reader.load(std::memory_order_acquire);
    if (reader == nullptr) {
        // Never destroyed: hosts keep the pointer for the life of the process.
        // Without memory there is no reader (null), never an exception.
        reader = new (std::nothrow) tqlog::CTQLOGReaderImp();
        if (reader == nullptr) return nullptr;
        tqlog::platform::KeepLibraryLoaded();
        tqlog::g_reader.store(reader, std::memory_order_release);
    }
    return reader;
}

extern "C" TQLOG_API ITQLOGReader* getTQLOGReader() {
    return ITQLOGReader::getInst();
}

extern "C" TQLOG_API ITQLOGReader* getTQLOGReaderNew(void) {
    // Like the singleton, a handle keeps the library loaded: its code runs
    // for as long as the caller holds it, whatever FreeLibrary calls come.
    ITQLOGReader* reader = new (std::nothrow) tqlog::CTQLOGReaderImp();
    if (reader != nullptr) tqlog::platform::KeepLibraryLoaded();
    return reader;
}

extern "C" TQLOG_API void releaseTQLOGReader(ITQLOGReader* reader) {
    if (reader == nullptr || reader == tqlog::g_reader.load(std::memory_order_acquire)) return;
    delete static_cast<tqlog::CTQLOGReaderImp*>(reader);
}

#include "core/record_pool.h"

#include <atomic>
#include <new>

#include "platform/thread_exit.h"

namespace tqlog {

namespace {

// Each slot holds null or one chain of blocks linked through their queue
// links. A chain enters a slot only by a compare-and-swap from null and
// leaves it only by an exchange to null, so no chain is seen half-built and
// no pointer is compared after it could have been reused. The slots are
// constant-initialised and never destroyed: a thread that ends during the
// process's exit can still hand its cache back.
std::atomic<QueueLink*> g_slots[RecordPool::kSlots];

void FreeChain(QueueLink* chain) {
    while (chain != nullptr) {
        QueueLink* next = chain->next.load(std::memory_order_relaxed);
        delete static_cast<RecordBlock*>(chain);
        chain = next;
    }
}

// Puts chain into an empty slot; when every slot is taken the pool is full
// and the blocks go back to the heap.
void HandBack(QueueLink* chain) {
    for (std::atomic<QueueLink*>& slot : g_slots) {
        QueueLink* expected = nullptr;
        if (slot.load(std::memory_order_relaxed) == nullptr &&
            slot.compare_exchange_strong(expected, chain, std::memory_order_release,
                                         std::memory_order_relaxed)) {
            return;
        }
    }
    FreeChain(chain);
}

QueueLink* TakeBatch() {
    for (std::atomic<QueueLink*>& slot : g_slots) {
        if (slot.load(std::memory_order_relaxed) == nullptr) continue;
        if (QueueLink* chain = slot.exchange(nullptr, std::memory_order_acquire)) return chain;
    }
    return nullptr;
}

// The calling thread's blocks: what is left of the last batch it took. Made
// on a thread's first Acquire; when the thread ends, its blocks go back.
struct ThreadCache {
    QueueLink* first = nullptr;
};

// The cache is gone after this: a thread that logged again later in its
// own end, from a thread-exit call that runs after this one, would find a
// dangling cache. Clearing t_cache here would be the cure, but a thread's
// thread-local storage may itself already be gone at this point on some
// runtimes.
void HandBackAtThreadExit(void* argument) {
    auto* cache = static_cast<ThreadCache*>(argument);
    if (cache->first != nullptr) HandBack(cache->first);
    delete cache;
}

// A plain pointer: a thread-local object with a destructor would be simpler,
// but is not dependable on every runtime (see platform/thread_exit.h). A
// thread whose end cannot be hooked keeps no cache and takes its blocks
// from the shared slots or the heap one at a time.
thread_local ThreadCache* t_cache = nullptr;
thread_local bool t_cacheRefused = false;

ThreadCache* CacheOfThisThread() {
    if (t_cache != nullptr || t_cacheRefused) return t_cache;
    auto* cache = new (std::nothrow) ThreadCache;
    if (cache != nullptr && platform::CallAtThreadExit(&HandBackAtThreadExit, cache)) {
        t_cache = cache;
    } else {
        delete cache;
        t_cacheRefused = true;
    }
    return t_cache;
}

std::size_t ChainLength(const QueueLink* chain) {
    std::size_t count = 0;
    for (; chain != nullptr; chain = chain->next.load(std::memory_order_relaxed)) ++count;
    return count;
}

}  // namespace

RecordBlock* RecordPool::Acquire() {
    ThreadCache* cache = CacheOfThisThread();
    if (cache == nullptr) {
        // Without a cache a batch would have nowhere to stay: one block of
        // it is used, the rest goes back.
        QueueLink* batch = TakeBatch();
        if (batch == nullptr) return new (std::nothrow) RecordBlock;
        if (QueueLink* rest = batch->next.load(std::memory_order_relaxed)) HandBack(rest);
        return static_cast<RecordBlock*>(batch);
    }
    if (cache->first == nullptr) cache->first = TakeBatch();
    if (QueueLink* block = cache->first) {
        cache->first = block->next.load(std::memory_order_relaxed);
        return static_cast<RecordBlock*>(block);
    }
    return new (std::nothrow) RecordBlock;
}

void RecordPool::Returns::Add(RecordBlock* block) {
    block->next.store(first_, std::memory_order_relaxed);
    first_ = block;
    if (++count_ == kBatchBlocks) Flush();
}

void RecordPool::Returns::Flush() {
    if (first_ == nullptr) return;
    HandBack(first_);
    first_ = nullptr;
    count_ = 0;
}

std::size_t RecordPool::SharedBlocksForTesting() {
    std::size_t count = 0;
    for (std::atomic<QueueLink*>& slot : g_slots) count += ChainLength(slot.load(std::memory_order_acquire));
    return count;
}

std::size_t RecordPool::CachedBlocksForTesting() {
    return t_cache != nullptr ? ChainLength(t_cache->first) : 0;
}

}  // namespace tqlog

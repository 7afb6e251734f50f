#include "core/record_pool.h"

#include <atomic>
#include <new>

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

// The calling thread's blocks: what is left of the last batch it took. A
// thread that ends hands them back.
struct ThreadCache {
    QueueLink* first = nullptr;
    ~ThreadCache() {
        if (first != nullptr) HandBack(first);
        first = nullptr;
    }
};

thread_local ThreadCache t_cache;

std::size_t ChainLength(const QueueLink* chain) {
    std::size_t count = 0;
    for (; chain != nullptr; chain = chain->next.load(std::memory_order_relaxed)) ++count;
    return count;
}

}  // namespace

RecordBlock* RecordPool::Acquire() {
    ThreadCache& cache = t_cache;
    if (cache.first == nullptr) cache.first = TakeBatch();
    if (QueueLink* block = cache.first) {
        cache.first = block->next.load(std::memory_order_relaxed);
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

std::size_t RecordPool::CachedBlocksForTesting() { return ChainLength(t_cache.first); }

}  // namespace tqlog

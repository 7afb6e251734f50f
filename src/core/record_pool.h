// The blocks that carry records through the queue, and the process-wide pool
// that recycles them from the writer back to the threads that log.
//
// A block is one allocation: the queue's link beside the record. A thread
// that logs takes blocks from a cache of its own; an empty cache is refilled
// with a whole batch by one exchange on a shared slot, and only when every
// slot is empty does the thread fall back to the heap, so the queue stays
// unbounded. The consumer hands its finished blocks back in batches; once
// every slot holds a batch, further blocks go back to the heap, so the pool
// never keeps more than a fixed amount after a backlog has drained. A thread
// that ends hands its cache back.
#ifndef TQLOG_CORE_RECORD_POOL_H
#define TQLOG_CORE_RECORD_POOL_H

#include <cstddef>
#include <cstdint>

#include "record/log_record.h"
#include "sync/lockfree_queue.h"

namespace tqlog {

class ThreadRing;

struct RecordBlock : QueueLink {
    TQLogData data;
    // The ring of the thread whose record overflowed into the queue, or null,
    // and the position in it that the record follows (core/thread_buffers.h).
    ThreadRing* owner;
    std::uint64_t ringPosition;
};

class RecordPool {
public:
    // Blocks per batch, and the batches the shared slots hold at most.
    static constexpr int kBatchBlocks = 32;
    static constexpr int kSlots = 32;

    // A block for one record (its data left as it was): from the calling
    // thread's cache, a returned batch, or the heap. Null only when the heap
    // is exhausted. Any thread; lock-free.
    static RecordBlock* Acquire();

    // Collects the blocks one consumer is done with and hands them back a
    // batch at a time. Each consumer thread keeps its own; what it still
    // holds is handed back when it goes.
    class Returns {
    public:
        Returns() = default;
        ~Returns() { Flush(); }
        Returns(const Returns&) = delete;
        Returns& operator=(const Returns&) = delete;

        void Add(RecordBlock* block);
        // Hands back what has been collected so far.
        void Flush();

    private:
        QueueLink* first_ = nullptr;
        int count_ = 0;
    };

    // Blocks in the shared slots and in the calling thread's cache. Exact
    // only while no other thread uses the pool.
    static std::size_t SharedBlocksForTesting();
    static std::size_t CachedBlocksForTesting();
};

}  // namespace tqlog

#endif

// Per-thread rings for asynchronous records. Each thread that logs writes
// its records into a ring of its own, with one producer (the thread) and one
// consumer (the background writer, or a caller draining after it ended), so
// producers share no cache line with each other.
//
// When a thread's ring is full, its records go through the writer's shared
// queue instead (the producer never waits), and its next records follow
// them there until the writer has written every one of them: only then may
// the thread use its ring again. The writer, for its part, writes a queued
// record of a thread only once that thread's ring holds nothing unread.
// Together the two rules keep each thread's records in the order it logged
// them across ring and queue. A queued record names its thread's ring
// (RecordBlock::owner), which stays alive until those records are written.
//
// A ring is owned twice, by its thread and by the writer's list; the last of
// the two to let go frees it. A thread lets go when it ends, or when it logs
// to another manager; the writer once the thread has ended and everything
// the thread logged is written, or when the manager goes.
#ifndef TQLOG_CORE_THREAD_BUFFERS_H
#define TQLOG_CORE_THREAD_BUFFERS_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "record/log_record.h"

namespace tqlog {

// The writer's order among threads: by time, to the microsecond.
inline std::int64_t RecordTime(const TQLogData& record) {
    return static_cast<std::int64_t>(record.timeSec) * 1000000 + record.timeUsec;
}

class ThreadRing {
public:
    // slots: a power of two.
    explicit ThreadRing(std::uint32_t slots);
    ThreadRing(const ThreadRing&) = delete;
    ThreadRing& operator=(const ThreadRing&) = delete;
    // False when the slots could not be had (the ring is unusable).
    bool IsValid() const { return slots_ != nullptr; }

    // --- The producing thread only.

    // The slot for the next record, or null when the ring is full or the
    // thread's overflowed records are not all written yet. Fill it, then
    // Publish.
    TQLogData* Reserve() {
        if (overflowing_) {
            if (overflowTaken_.load(std::memory_order_acquire) != overflowPushedHere_) return nullptr;
            overflowing_ = false;
        }
        if (head_ - cachedRead_ > mask_) {
            cachedRead_ = consumed_.load(std::memory_order_acquire);
            if (head_ - cachedRead_ > mask_) return nullptr;
        }
        return &slots_[head_ & mask_];
    }
    // Hands the reserved slot to the consumer. Sequentially consistent, so
    // that a wake-up signalled after it finds the record (platform/event.h),
    // and a Shutdown that closes the queue after it drains it.
    void Publish() { published_.store(++head_); }
    // The thread's next record goes through the shared queue.
    void NoteOverflow() {
        overflowing_ = true;
        overflowPushed_.store(++overflowPushedHere_, std::memory_order_relaxed);
    }

    // --- The consumer only (one at a time).

    // Whether records are published beyond what the consumer has read.
    bool HasUnread() const { return published_.load() != read_; }
    // Takes note of what is published now; Readable counts from that note.
    void Snapshot() { readable_ = published_.load(); }
    bool Readable() const { return readable_ != read_; }
    const TQLogData& Oldest() const { return slots_[read_ & mask_]; }
    // Gives the oldest slot back to the producer.
    void Consume() { consumed_.store(++read_, std::memory_order_release); }
    // One of the thread's queued records has been written.
    void TakeOverflow() {
        overflowTaken_.store(overflowTaken_.load(std::memory_order_relaxed) + 1, std::memory_order_release);
    }
    // The thread let go and everything it logged has been written.
    bool Finished() const {
        return producerDone_.load(std::memory_order_acquire) && !HasUnread() &&
               overflowTaken_.load(std::memory_order_relaxed) ==
                   overflowPushed_.load(std::memory_order_relaxed);
    }

    // --- Ownership.

    // The thread lets go: it writes nothing more here.
    void LeaveAsProducer() {
        producerDone_.store(true, std::memory_order_release);
        Release();
    }
    // One owner lets go; the last frees the ring.
    void Release() {
        if (owners_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
    }

    // The writer's list; set by the thread before it links the ring, then
    // changed by the consumer only.
    std::atomic<ThreadRing*> next{nullptr};

private:
    ~ThreadRing() = default;

    // The producer's own line.
    alignas(64) std::uint64_t head_ = 0;     // records reserved and published
    std::uint64_t cachedRead_ = 0;           // consumed_ when last loaded
    std::uint64_t overflowPushedHere_ = 0;   // records sent through the queue
    bool overflowing_ = false;               // some of them may be unwritten
    // Producer to consumer.
    alignas(64) std::atomic<std::uint64_t> published_{0};
    std::atomic<std::uint64_t> overflowPushed_{0};  // read once the thread let go
    std::atomic<bool> producerDone_{false};
    // Consumer to producer.
    alignas(64) std::atomic<std::uint64_t> consumed_{0};
    std::atomic<std::uint64_t> overflowTaken_{0};
    // The consumer's own.
    alignas(64) std::uint64_t read_ = 0;
    std::uint64_t readable_ = 0;
    std::atomic<int> owners_{2};
    std::uint64_t mask_;
    std::unique_ptr<TQLogData[]> slots_;
};

// The rings of one writer.
class alignas(64) ThreadBuffers {
public:
    // Records each ring holds: about 140 KB per thread that logs.
    static constexpr std::uint32_t kDefaultSlots = 512;

    ThreadBuffers();
    // Lets go of every ring; a thread that still holds one lets go at its
    // next record or its end.
    ~ThreadBuffers();
    ThreadBuffers(const ThreadBuffers&) = delete;
    ThreadBuffers& operator=(const ThreadBuffers&) = delete;

    // Slots of the rings made from now on, rounded up to a power of two; 0
    // makes none (every record goes through the queue). Before the first
    // record, or for tests.
    void SetSlots(std::uint32_t slots);

    // The calling thread's ring, made on its first record; null when it has
    // none (no memory, no way to learn of its end, or rings are off). Any
    // thread.
    ThreadRing* RingOfThisThread();

    // --- The consumer only.

    // Notes what each ring has published, and lets go of the rings whose
    // threads have ended with everything written. True when a ring has
    // records to read.
    bool Refresh();
    // The ring whose oldest noted record is the oldest, or null. Merges the
    // first kMergeWidth rings that had records at the last Refresh; the
    // others come at the next one.
    ThreadRing* OldestReadable();
    // Whether every ring has been read to its end.
    bool AllRead() const;

    // The rings in the list; a test seam, the consumer only.
    std::size_t RingsForTesting() const;

    // In a forked child, on the forking thread (no other thread exists):
    // frees the rings of the parent's threads and makes the forking thread
    // start a new one, so that nothing of the parent's is written here.
    void ForgetAfterFork();

private:
    ThreadRing* MakeRing();
    void Unlink(ThreadRing* previous, ThreadRing* ring);

    static constexpr int kMergeWidth = 64;

    // Pushed at the front by the threads; unlinked by the consumer.
    std::atomic<ThreadRing*> rings_{nullptr};
    // Names this object to the threads' caches, never reused, so a thread
    // finds out that its ring is of another (or a gone) writer.
    std::atomic<std::uint64_t> id_;
    std::atomic<std::uint32_t> slots_{kDefaultSlots};
    // The consumer's: the rings with records at the last Refresh, so that
    // each record's merge looks only at those, however many threads idle.
    alignas(64) ThreadRing* merging_[kMergeWidth];
    int mergingCount_ = 0;
};

}  // namespace tqlog

#endif

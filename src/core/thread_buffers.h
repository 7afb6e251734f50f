// Per-thread rings for asynchronous records. Each thread that logs writes
// its records into a ring of its own, with one producer (the thread) and one
// consumer (the background writer, or a caller draining after it ended), so
// producers share no cache line with each other.
//
// When a thread's ring is full, its record goes through the writer's shared
// queue instead (the producer never waits), and the thread goes back to its
// ring as soon as that has room. Both sides carry the count of the other
// that came before: a queued record the ring position it followed
// (RecordBlock::ringPosition), a ring record the number of the thread's
// records queued before it. The writer takes either only once the thread's
// records before it are written, which keeps each thread's order exactly
// without a counter that producer and writer pass back and forth. A queued
// record names its thread's ring (RecordBlock::owner), which stays alive
// until those records are written.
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

    // The slot for the next record, or null when the ring is full. Fill it,
    // then Publish.
    TQLogData* Reserve() {
        if (head_ - cachedRead_ > mask_) {
            cachedRead_ = consumed_.load(std::memory_order_acquire);
            if (head_ - cachedRead_ > mask_) return nullptr;
        }
        Slot& slot = slots_[head_ & mask_];
        slot.queuedBefore = queuedHere_;
        return &slot.record;
    }
    // Hands the reserved slot to the consumer. Sequentially consistent, so
    // that a wake-up signalled after it finds the record (platform/event.h),
    // and a Shutdown that closes the queue after it drains it.
    //
    // The consumer has read every slot once, so its lines sit in the
    // consumer's cache and the first store to each waits for them to be
    // taken back, which the sequentially consistent store then waits out.
    // Asking for the first two lines of the slot after the next (with intent
    // to write) takes them back a record ahead, while the thread does other
    // things; it reads nothing, so a slot not yet consumed loses nothing.
    void Publish() {
        published_.store(++head_);
        const char* ahead = reinterpret_cast<const char*>(&slots_[(head_ + 1) & mask_]);
        PrefetchForWrite(ahead);
        PrefetchForWrite(ahead + 64);
    }
    // The thread's next record goes through the shared queue; the ring
    // position it follows, for RecordBlock::ringPosition.
    std::uint64_t NoteQueued() {
        queued_.store(++queuedHere_, std::memory_order_relaxed);
        return head_;
    }

    // --- The consumer only (one at a time).

    // Whether records are published beyond what the consumer has read.
    bool HasUnread() const { return published_.load() != read_; }
    // Takes note of what is published now; Readable counts from that note.
    void Snapshot() { readable_ = published_.load(); }
    bool Readable() const { return readable_ != read_; }
    const TQLogData& Oldest() const { return slots_[read_ & mask_].record; }
    // Whether the thread's records queued before the oldest are written.
    bool OldestMayGo() const { return slots_[read_ & mask_].queuedBefore <= queuedWritten_; }
    // Whether the ring is read up to position (a queued record's
    // ringPosition), so that the queued record may go.
    bool ReadUpTo(std::uint64_t position) const { return read_ >= position; }
    // Gives the oldest slot back. The producer learns of it in steps, so
    // that the line it reads is not taken from it at every record.
    void Consume() {
        if ((++read_ & kConsumedStep) == 0 || read_ == readable_) GiveBackRead();
    }
    void GiveBackRead() { consumed_.store(read_, std::memory_order_release); }
    // One of the thread's queued records has been written.
    void QueuedWritten() { ++queuedWritten_; }
    // The thread let go and everything it logged has been written.
    bool Finished() const {
        return producerDone_.load(std::memory_order_acquire) && !HasUnread() &&
               queuedWritten_ == queued_.load(std::memory_order_relaxed);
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
    static constexpr std::uint64_t kConsumedStep = 31;

    // On lines of its own, so that the producer filling one slot does not
    // take the line the consumer reads the slot before from; a short record
    // fills only the first.
    struct alignas(64) Slot {
        std::uint64_t queuedBefore;  // the thread's records queued before this one
        TQLogData record;
    };

    ~ThreadRing() = default;

    // GCC's __builtin_prefetch for writing emits a plain read prefetch on
    // x86 unless the target names the write form, and a read prefetch leaves
    // the line shared; prefetchw is a no-op on processors without it.
    static void PrefetchForWrite(const char* line) {
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
        __asm__ volatile("prefetchw %0" : : "m"(*line));
#else
        __builtin_prefetch(line, 1);
#endif
    }

    // Set once and only read, by both sides: kept off the lines either side
    // writes, so that neither side's reads of them miss at every record.
    alignas(64) const std::uint64_t mask_;
    const std::unique_ptr<Slot[]> slots_;
    // The producer's own line.
    alignas(64) std::uint64_t head_ = 0;    // records reserved and published
    std::uint64_t cachedRead_ = 0;          // consumed_ when last loaded
    std::uint64_t queuedHere_ = 0;          // records sent through the queue
    // Producer to consumer.
    alignas(64) std::atomic<std::uint64_t> published_{0};
    std::atomic<std::uint64_t> queued_{0};  // read once the thread let go
    std::atomic<bool> producerDone_{false};
    // Consumer to producer.
    alignas(64) std::atomic<std::uint64_t> consumed_{0};
    // The consumer's own.
    alignas(64) std::uint64_t read_ = 0;
    std::uint64_t readable_ = 0;
    std::uint64_t queuedWritten_ = 0;
    std::atomic<int> owners_{2};
};

// The rings of one writer.
class alignas(64) ThreadBuffers {
public:
    // Records each ring holds: 160 KB per thread that logs.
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
    // threads have ended with everything written. True when a ring has a
    // record that may go now (ThreadRing::OldestMayGo).
    bool Refresh();
    // Of the rings whose oldest noted record may go, the one whose record is
    // the oldest, or null. Merges the first kMergeWidth rings that had
    // records at the last Refresh; the others come at the next one.
    ThreadRing* OldestReadable();
    // Tells every producer how far its ring has been read (Consume tells
    // it only in steps).
    void GiveBackRead();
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

// AsyncWriter: the asynchronous layer between the log call and the sink.
// Each calling thread puts its records into a ring of its own
// (core/thread_buffers.h), or, while that is full, in pooled blocks onto a
// shared lock-free queue, and signals a wake-up event; one background thread
// merges the rings and the queue by time into the manager's sink
// (SinkWrites), each thread's records in its order, looks again for a short
// polling window after each drain, and blocks on the event when the window
// passes empty. Stop ends the thread after one last drain; what is queued
// after that is written on the caller's thread (DrainOnCaller). The sinks
// know nothing of this layer.
#ifndef TQLOG_CORE_ASYNC_WRITER_H
#define TQLOG_CORE_ASYNC_WRITER_H

#include <atomic>
#include <cstdint>

#include "core/record_pool.h"
#include "core/sink_writes.h"
#include "core/thread_buffers.h"
#include "core/writer_hook.h"
#include "sync/event.h"
#include "sync/lockfree_queue.h"
#include "sync/thread.h"

namespace tqlog {

// The writer waits this long for the wake-up event before it waits again.
constexpr int kWriterWaitMs = 100000;
// Attempts of each Pop in a drain.
constexpr int kPopRetries = 100;
// After a drain the writer looks at the queue again for kPollWindowMicros,
// first after kPollFirstStepMicros and then at twice the previous interval,
// before it blocks on the wake-up event.
constexpr int kPollFirstStepMicros = 200;
constexpr int kPollWindowMicros = 2000;
// After a drain of at least kBusyDrain records the first look comes after
// kPollBusyStepMicros instead: a thread that logs without pause fills its
// ring (ThreadBuffers::kDefaultSlots) in well under kPollFirstStepMicros,
// and what does not fit goes through the shared queue.
constexpr int kBusyDrain = 128;
constexpr int kPollBusyStepMicros = 20;

class AsyncWriter {
public:
    // Records go to out, which outlives the writer.
    explicit AsyncWriter(SinkWrites& out) : out_(out) {}
    AsyncWriter(const AsyncWriter&) = delete;
    AsyncWriter& operator=(const AsyncWriter&) = delete;

    // Starts the background thread; false when the event or the thread
    // could not be had (nothing runs then). Once, and again only after
    // ForgetAfterFork.
    bool Start();
    // Queues one record, which fill(TQLogData*) writes, and wakes the
    // writer: into the calling thread's ring when it has room, else through
    // the shared queue. False only when there was no memory for it. Any
    // thread; never waits.
    template <class Fill>
    bool Enqueue(Fill&& fill) {
        ThreadRing* ring = buffers_.RingOfThisThread();
        if (ring != nullptr) {
            if (TQLogData* slot = ring->Reserve()) {
                fill(slot);
                ring->Publish();
                wake_.Set();
                return true;
            }
        }
        RecordBlock* block = RecordPool::Acquire();
        if (block == nullptr) return false;
        fill(&block->data);
        block->owner = ring;
        block->ringPosition = ring != nullptr ? ring->NoteQueued() : 0;
        queue_.Push(block);
        wake_.Set();
        return true;
    }
    // Ends the thread after its last drain, and waits for that. Harmless
    // when no thread runs. Not on two threads at once (the manager's stop
    // lock serialises it with DrainOnCaller).
    void Stop();
    // Writes what is queued on the calling thread, waiting out pushes in
    // progress; only once the thread has ended (or never ran), and one
    // caller at a time.
    void DrainOnCaller();

    // In a forked child, where the thread does not exist: forget it, so
    // that Start may run a new one, and the parent's threads' rings (on the
    // forking thread, at once); and forget the parent's queued records, which
    // the parent writes.
    void ForgetAfterFork() {
        thread_.ForgetAfterFork();
        buffers_.ForgetAfterFork();
        pending_ = nullptr;
    }
    void DropQueueAfterFork() { queue_.ResetAfterFork(); }
    // Slots of the threads' rings made from now on; 0: none, every record
    // goes through the queue (ThreadBuffers::SetSlots).
    void SetRingSlots(std::uint32_t slots) { buffers_.SetSlots(slots); }

    // Test seams: the hook is called at each WriterPoint (null removes it);
    // the keep-running flag; whether nothing is queued (the consumer only);
    // a wake-up with nothing queued; a copy of the oldest record, taken
    // (only without a running thread).
    void SetHook(WriterHook hook, void* context) {
        hookContext_.store(context);
        hook_.store(hook);
    }
    bool KeepsRunning() const { return thread_.IsRunning(); }
    bool IsEmpty() const { return pending_ == nullptr && queue_.IsEmpty() && buffers_.AllRead(); }
    void Wake() { wake_.Set(); }
    bool TakeForTesting(TQLogData* record);

private:
    // The thread's body: prepare the sink, wait for the wake-up event (up to
    // kWriterWaitMs), let the sink check its state once, drain the queue,
    // look again for a short while, and end after a last drain once the
    // keep-running flag is cleared. The argument is ignored.
    int Loop(int unused);
    // Writes what is queued, oldest first, through write(record), which
    // answers false when the sink cannot write now: that ends the drain
    // unless it is the last one, which also waits out pushes in progress.
    template <class Write>
    void Drain(bool last, RecordPool::Returns& returns, Write write);
    template <class Write>
    void WriteInOrder(bool last, RecordPool::Returns& returns, Write& write);
    // Whether pending_'s thread has its records before it written.
    bool QueuedMayGo() const;
    static void PrefetchAfter(const RecordBlock* block);
    // The ring of pending_'s thread when pending_ waits for it, else null.
    ThreadRing* RingInFrontOfPending();
    // True as soon as a ring or the queue holds records or the writer is
    // asked to stop, false when the window passes without either; busy: the
    // drain before wrote kBusyDrain records or more.
    bool AwaitRecordsBriefly(bool busy);
    void CallHook(WriterPoint point);

    SinkWrites& out_;
    // Pushed by any thread, lock-free; popped by one consumer at a time: the
    // thread while it runs, then callers of DrainOnCaller under the
    // manager's stop lock.
    CTQLockFreeQueue<RecordBlock> queue_;
    // The threads' rings, and the queue's oldest record once taken and not
    // yet written; the consumer's, like the queue's front.
    ThreadBuffers buffers_;
    alignas(64) RecordBlock* pending_ = nullptr;
    // Set by any producer, waited on by the thread only.
    alignas(64) CTQEvent wake_;
    // Its keep-running flag is the one state the thread shares with Stop:
    // cleared before the wake-up that Stop signals, read before each drain.
    CTQThreadDele<AsyncWriter> thread_;
    // Set by a test before the records it is about; read by the thread.
    std::atomic<WriterHook> hook_{nullptr};
    std::atomic<void*> hookContext_{nullptr};
};

}  // namespace tqlog

#endif

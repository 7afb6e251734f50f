// AsyncWriter: the asynchronous layer between the log call and the sink.
// Callers push records in pooled blocks onto a lock-free queue and signal a
// wake-up event; one background thread drains the queue into the manager's
// sink (SinkWrites), looks again for a short polling window after each
// drain, and blocks on the event when the window passes empty. Stop ends
// the thread after one last drain; what is queued after that is written on
// the caller's thread (DrainOnCaller). The sinks know nothing of this layer.
#ifndef TQLOG_CORE_ASYNC_WRITER_H
#define TQLOG_CORE_ASYNC_WRITER_H

#include <atomic>

#include "core/record_pool.h"
#include "core/sink_writes.h"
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
    // Queues block and wakes the writer. Any thread; lock-free.
    void Push(RecordBlock* block) {
        queue_.Push(block);
        wake_.Set();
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
    // that Start may run a new one; and forget the parent's queued records,
    // which the parent writes.
    void ForgetAfterFork() { thread_.ForgetAfterFork(); }
    void DropQueueAfterFork() { queue_.ResetAfterFork(); }

    // Test seams: the hook is called at each WriterPoint (null removes it);
    // the keep-running flag; whether nothing is queued (any thread); a
    // wake-up with nothing queued; a pop of the oldest record (only without
    // a running thread).
    void SetHook(WriterHook hook, void* context) {
        hookContext_.store(context);
        hook_.store(hook);
    }
    bool KeepsRunning() const { return thread_.IsRunning(); }
    bool IsEmpty() const { return queue_.IsEmpty(); }
    void Wake() { wake_.Set(); }
    RecordBlock* PopForTesting(RecordPool::Returns& returns) { return queue_.Pop(kPopRetries, returns); }

private:
    // The thread's body: prepare the sink, wait for the wake-up event (up to
    // kWriterWaitMs), let the sink check its state once, drain the queue,
    // look again for a short while, and end after a last drain once the
    // keep-running flag is cleared. The argument is ignored.
    int Loop(int unused);
    // Writes what is queued; a failed write ends it unless it is the last
    // drain.
    void Drain(bool last, RecordPool::Returns& returns);
    // True as soon as the queue holds records or the writer is asked to
    // stop, false when the window passes without either.
    bool AwaitRecordsBriefly();
    void CallHook(WriterPoint point);

    SinkWrites& out_;
    // Pushed by any thread, lock-free; popped by one consumer at a time: the
    // thread while it runs, then callers of DrainOnCaller under the
    // manager's stop lock.
    CTQLockFreeQueue<RecordBlock> queue_;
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

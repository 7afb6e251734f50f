// The background writer's loop and its stop. Only the sink's write differs
// between appenders, and the sink is chosen once, by the manager.
#include "core/async_writer.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace tqlog {

bool AsyncWriter::Start() {
    if (!wake_.IsValid()) return false;
    return thread_.Start(this, &AsyncWriter::Loop, 0);
}

void AsyncWriter::Stop() {
    // The flag is cleared before the signal, so the thread wakes once more,
    // finds it cleared and ends after one more drain.
    thread_.RequestStop();
    wake_.Set();
    thread_.Stop();
}

void AsyncWriter::DrainOnCaller() {
    // Waits out pushes in progress: a record pushed before the stop is
    // written, however far its producer has got.
    RecordPool::Returns returns;
    Drain(true, returns, [this](const TQLogData& record) {
        out_.WriteOnCaller(record);
        return true;
    });
}

bool AsyncWriter::TakeForTesting(TQLogData* record) {
    RecordPool::Returns returns;
    bool taken = false;
    Drain(false, returns, [&](const TQLogData& oldest) {
        *record = oldest;
        taken = true;
        return false;
    });
    return taken;
}

int AsyncWriter::Loop(int /*unused*/) {
    // A preparation that ran out of memory (the file sink's directory) is
    // tried again at each wake-up until it has run through once.
    bool prepared = out_.Prepare();
    RecordPool::Returns returns;
    for (;;) {
        // A time-out only starts another wait; the flag is tested after a
        // wake-up, and Stop always signals after clearing it.
        if (!wake_.Wait(kWriterWaitMs)) continue;
        for (;;) {
            // Read before the drain: once Stop has cleared the flag, every
            // record pushed before that is visible to the drain that
            // follows. Read after it, the flag could clear between the
            // drain's last pop and the test, and a record pushed then would
            // never be written.
            const bool last = !thread_.IsRunning();
            CallHook(WriterPoint::kAfterWake);
            if (!prepared) prepared = out_.Prepare();
            // The once-per-wake check comes again with the next wake-up.
            out_.OnWake();
            int drained = 0;
            {
                SinkWrites::Batch batch(out_);
                Drain(last, returns, [&](const TQLogData& record) {
                    ++drained;
                    return batch.Write(record);
                });
            }
            // The blocks go back with each drain, not with the next records:
            // a drained backlog leaves no memory pinned, and a process forked
            // meanwhile finds every block where its own threads can reach it.
            returns.Flush();
            CallHook(WriterPoint::kAfterDrain);
            if (last) return 0;
            if (!AwaitRecordsBriefly(drained >= kBusyDrain)) break;
        }
    }
}

// Each turn writes the oldest, by time, of the rings' oldest records and the
// queue's oldest, of those whose thread's earlier records are written
// (core/thread_buffers.h); the rings are looked at afresh once what was
// noted of them is written or waits. Whatever waits has its thread's earlier
// records in front of it, so something can always go, except a ring record
// behind a queued one whose push is in progress: that ends a drain other
// than the last (which waits the push out), and the writer looks again.
template <class Write>
void AsyncWriter::Drain(bool last, RecordPool::Returns& returns, Write write) {
    WriteInOrder(last, returns, write);
    buffers_.GiveBackRead();
}

template <class Write>
void AsyncWriter::WriteInOrder(bool last, RecordPool::Returns& returns, Write& write) {
    buffers_.Refresh();
    for (;;) {
        if (pending_ == nullptr) {
            pending_ = last ? queue_.PopWaiting(returns) : queue_.Pop(kPopRetries, returns);
            if (pending_ != nullptr) PrefetchAfter(pending_);
        }
        ThreadRing* ring = buffers_.OldestReadable();
        bool written = true;
        if (pending_ != nullptr && QueuedMayGo() &&
            (ring == nullptr || RecordTime(pending_->data) <= RecordTime(ring->Oldest()))) {
            RecordBlock* block = pending_;
            pending_ = nullptr;
            written = write(block->data);
            if (block->owner != nullptr) block->owner->QueuedWritten();
        } else if (ring != nullptr || (ring = RingInFrontOfPending()) != nullptr) {
            written = write(ring->Oldest());
            ring->Consume();
        } else if (!buffers_.Refresh()) {
            return;
        }
        // The sink cannot write now; the rest waits for the next look. The
        // last drain goes on: nothing may stay queued behind it.
        if (!written && !last) return;
    }
}

// Each queued record was written on another core, so reading it misses:
// its text's line is asked for now, and the whole of the record behind it,
// so that the misses of the next records overlap with writing this one.
void AsyncWriter::PrefetchAfter(const RecordBlock* block) {
    const char* lines = reinterpret_cast<const char*>(block);
    __builtin_prefetch(lines + 64);
    const QueueLink* next = block->next.load(std::memory_order_relaxed);
    if (next == nullptr) return;
    lines = reinterpret_cast<const char*>(next);
    __builtin_prefetch(lines);
    __builtin_prefetch(lines + 64);
}

bool AsyncWriter::QueuedMayGo() const {
    return pending_->owner == nullptr || pending_->owner->ReadUpTo(pending_->ringPosition);
}

// The records a queued record waits for were published before it was
// pushed, so its thread's ring has them, and the oldest of them may go: the
// records it waits for in turn were queued before this one.
ThreadRing* AsyncWriter::RingInFrontOfPending() {
    if (pending_ == nullptr || QueuedMayGo()) return nullptr;
    ThreadRing* owner = pending_->owner;
    owner->Snapshot();
    return owner->Readable() && owner->OldestMayGo() ? owner : nullptr;
}

// Records that follow a drain closely are taken without a wake-up: the
// producers' Set then finds the writer awake and makes no system call. The
// looks come at growing intervals, so a writer fed a record now and then
// wakes a few times per record rather than every step of the window. An idle
// writer blocks on the event after the window and sleeps until the next
// record.
bool AsyncWriter::AwaitRecordsBriefly(bool busy) {
    int waited = 0;
    for (int step = busy ? kPollBusyStepMicros : kPollFirstStepMicros; waited < kPollWindowMicros;
         step *= 2) {
        const int pause = std::min(step, kPollWindowMicros - waited);
        std::this_thread::sleep_for(std::chrono::microseconds(pause));
        waited += pause;
        if (!IsEmpty() || !thread_.IsRunning()) return true;
    }
    return false;
}

void AsyncWriter::CallHook(WriterPoint point) {
    WriterHook hook = hook_.load();
    if (hook != nullptr) hook(point, hookContext_.load());
}

}  // namespace tqlog

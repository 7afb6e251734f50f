// The skeleton every background writer loop shares: the sinks differ only in
// their preparation, their once-per-wake-up check and the write of a record.
#include <algorithm>
#include <chrono>
#include <thread>

#include "core/contain.h"
#include "core/manager.h"

namespace tqlog {

int CTQLOGManagerImp::RunWriterLoop() {
    RecordSink& sink = *WriterSink();
    // A preparation that ran out of memory (the file sink's directory) is
    // tried again at each wake-up until it has run through once.
    bool prepared = RunContained([&] { sink.Prepare(); });
    RecordPool::Returns returns;
    for (;;) {
        // A time-out only starts another wait; the flag is tested after a
        // wake-up, and Shutdown always signals after clearing it.
        if (!wakeEvent_.Wait(kWriterWaitMs)) continue;
        for (;;) {
            // Read before the drain: once Shutdown has cleared the flag,
            // every record pushed before that is visible to the drain that
            // follows. Read after it, the flag could clear between the
            // drain's last pop and the test, and a record pushed then would
            // never be written.
            const bool last = !writer_.IsRunning();
            CallWriterHook(WriterPoint::kAfterWake);
            if (!prepared) prepared = RunContained([&] { sink.Prepare(); });
            // The once-per-wake check comes again with the next wake-up.
            RunContained([&] { sink.OnWake(); });
            Drain(sink, last, returns);
            // The blocks go back with each drain, not with the next records:
            // a drained backlog leaves no memory pinned, and a process forked
            // meanwhile finds every block where its own threads can reach it.
            returns.Flush();
            CallWriterHook(WriterPoint::kAfterDrain);
            if (last) return 0;
            if (!AwaitRecordsBriefly()) break;
        }
    }
}

void CTQLOGManagerImp::Drain(RecordSink& sink, bool last, RecordPool::Returns& returns) {
    // The last drain waits out pushes in progress and goes past failed
    // writes: nothing may stay queued behind it.
    while (RecordBlock* block = last ? queue_.PopWaiting(returns) : queue_.Pop(kPopRetries, returns)) {
        bool written = false;
        {
            // Under the manager lock, which fork takes: a child never
            // inherits a write caught half-done, nor a lock of the C library
            // (the time zone's, a stream's) held by a writer that it does not
            // have.
            ScopedLock hold(&lock_);
            // A write that runs out of memory drops that record only.
            if (!RunContained([&] { written = sink.Write(block->data); })) {
                CountLost();
                written = true;
            }
        }
        if (!written && !last) return;  // the sink cannot write now; retry at the next look
    }
}

// Records that follow a drain closely are taken without a wake-up: the
// producers' Set then finds the writer awake and makes no system call. The
// looks come at growing intervals, so a writer fed a record now and then
// wakes a few times per record rather than every step of the window. An idle
// writer blocks on the event after the window and sleeps until the next
// record.
bool CTQLOGManagerImp::AwaitRecordsBriefly() {
    int waited = 0;
    for (int step = kPollFirstStepMicros; waited < kPollWindowMicros; step *= 2) {
        const int pause = std::min(step, kPollWindowMicros - waited);
        std::this_thread::sleep_for(std::chrono::microseconds(pause));
        waited += pause;
        if (!queue_.IsEmpty() || !writer_.IsRunning()) return true;
    }
    return false;
}

}  // namespace tqlog

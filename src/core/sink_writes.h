// SinkWrites: the manager's one sink, as the log call and the background
// writer both reach it. Every write holds the manager lock, which fork
// takes, so that a forked child never inherits a write caught half-done, nor
// a lock of the C library (the time zone's, a stream's) held by a thread it
// does not have. Work of the sink that runs out of memory drops that work
// only, and a dropped record is counted.
#ifndef TQLOG_CORE_SINK_WRITES_H
#define TQLOG_CORE_SINK_WRITES_H

#include <atomic>
#include <cstdint>

#include "core/contain.h"
#include "record/log_record.h"
#include "sinks/record_sink.h"
#include "sync/mutex.h"

namespace tqlog {

class SinkWrites {
public:
    // lock is the manager lock; it outlives this object.
    explicit SinkWrites(CTQMutex& lock) : lock_(lock) {}
    SinkWrites(const SinkWrites&) = delete;
    SinkWrites& operator=(const SinkWrites&) = delete;

    // The sink every record goes to from now on (null: none). Set once,
    // before any record is written and before the writer starts.
    void Use(RecordSink* sink) { sink_ = sink; }
    RecordSink* Sink() const { return sink_; }

    // The writes of one drain of the background writer, under the manager
    // lock: taken at the first, let go after kWritesPerLock writes and at
    // the end, so that a fork or a registration waits for a few writes at
    // most. Write gives the sink's answer (false: it cannot write now); true
    // for a record dropped because the sink ran out of memory, which is
    // counted. True without a sink.
    class Batch {
    public:
        static constexpr int kWritesPerLock = 64;

        explicit Batch(SinkWrites& writes) : writes_(writes) {}
        ~Batch() { LetGo(); }
        Batch(const Batch&) = delete;
        Batch& operator=(const Batch&) = delete;

        bool Write(const TQLogData& record) {
            if (writes_.sink_ == nullptr) return true;
            if (held_ == 0) writes_.lock_.Lock();
            bool written = true;
            if (!RunContained([&] { written = writes_.sink_->Write(record); })) writes_.CountLost();
            if (++held_ == kWritesPerLock) LetGo();
            return written;
        }

    private:
        void LetGo() {
            if (held_ == 0) return;
            writes_.lock_.Unlock();
            held_ = 0;
        }

        SinkWrites& writes_;
        int held_ = 0;
    };

    // One write under the manager lock on a caller's thread, outside the
    // writer's loop: each such write is a wake-up of its own, so the sink's once-per-wake check (the
    // file sink's hour roll) comes first.
    void WriteOnCaller(const TQLogData& record) {
        if (sink_ == nullptr) return;
        ScopedLock hold(&lock_);
        if (!RunContained([&] {
                sink_->OnWake();
                sink_->Write(record);
            })) {
            CountLost();
        }
    }
    // Has the sink let go of what it holds open, under the manager lock.
    void Close() {
        if (sink_ == nullptr) return;
        ScopedLock hold(&lock_);
        sink_->Close();
    }
    // The sink's preparation and once-per-wake check, without the lock; the
    // preparation is false when it ran out of memory (try again later).
    bool Prepare() {
        return sink_ == nullptr || RunContained([&] { sink_->Prepare(); });
    }
    void OnWake() {
        if (sink_ != nullptr) RunContained([&] { sink_->OnWake(); });
    }

    // Records accepted by the filter but dropped for lack of memory. Any
    // thread; relaxed, since the count orders nothing.
    void CountLost() { lost_.fetch_add(1, std::memory_order_relaxed); }
    std::uint64_t Lost() const { return lost_.load(std::memory_order_relaxed); }

private:
    CTQMutex& lock_;
    // Written by Use before any reader runs; read by the log call and the
    // writer without a lock.
    RecordSink* sink_ = nullptr;
    std::atomic<std::uint64_t> lost_{0};
};

}  // namespace tqlog

#endif

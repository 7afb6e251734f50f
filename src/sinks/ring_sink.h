// The shared-memory ring sink: each record goes into the ring in its compact
// binary form; readers in other processes turn it into text.
#ifndef TQLOG_SINKS_RING_SINK_H
#define TQLOG_SINKS_RING_SINK_H

#include <atomic>
#include <cstdint>

#include "ring/ring_writer.h"
#include "sinks/record_sink.h"

namespace tqlog {

class RingSink : public RecordSink {
public:
    // Starts an empty ring of ringSize bytes at ring behind control (see
    // RingWriter::Reset), whose start time is set; a null control leaves the
    // sink writing nothing.
    void Reset(SHMLOGHEAD* control, unsigned char* ring, std::int32_t ringSize,
               RingBacking backing = RingBacking());

    // One record into the ring; false only without a control block. One
    // thread at a time. A record whose bytes cannot be backed now is
    // dropped and counted.
    bool Write(const TQLogData& record) override;

    // Records dropped because no memory could be had for them. Any thread.
    std::uint64_t Lost() const { return lost_.load(std::memory_order_relaxed); }

private:
    SHMLOGHEAD* control_ = nullptr;
    // The block's start time, read once: its line also holds the write
    // position, stored with every record, and the first module entries,
    // which every logging thread reads.
    std::int64_t startTime_ = 0;
    RingWriter ring_;
    std::atomic<std::uint64_t> lost_{0};
};

}  // namespace tqlog

#endif

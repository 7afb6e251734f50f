// The shared-memory ring sink: each record goes into the ring in its compact
// binary form; readers in other processes turn it into text.
#ifndef TQLOG_SHM_RING_SINK_H
#define TQLOG_SHM_RING_SINK_H

#include <cstdint>

#include "shm/layout.h"
#include "shm/ring_writer.h"
#include "sinks/record_sink.h"

namespace tqlog {

class RingSink : public RecordSink {
public:
    // Starts an empty ring of ringSize bytes at ring behind control (see
    // RingWriter::Reset); a null control leaves the sink writing nothing.
    void Reset(SHMLOGHEAD* control, unsigned char* ring, std::int32_t ringSize) {
        control_ = control;
        ring_.Reset(control, ring, ringSize);
    }

    // One record into the ring; false only without a control block. One
    // thread at a time.
    bool Write(const TQLogData& record) override;

private:
    SHMLOGHEAD* control_ = nullptr;
    RingWriter ring_;
};

}  // namespace tqlog

#endif

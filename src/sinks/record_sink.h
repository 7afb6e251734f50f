// RecordSink: where the background writer, and the synchronous log call,
// hand each record. One small class per destination, each owning its state.
#ifndef TQLOG_SINKS_RECORD_SINK_H
#define TQLOG_SINKS_RECORD_SINK_H

#include "record/log_record.h"

namespace tqlog {

class RecordSink {
public:
    virtual ~RecordSink() = default;

    // On the writer's thread, before its first wait.
    virtual void Prepare() {}
    // Once per wake-up of the writer, before it drains the queue.
    virtual void OnWake() {}
    // Writes one record. False when the sink cannot write now: the writer
    // ends the drain there and goes on at its next wake-up; the record has
    // been handled either way.
    virtual bool Write(const TQLogData& record) = 0;
    // Lets go of what the sink holds open between records (a file); the
    // next write opens it again.
    virtual void Close() {}
};

}  // namespace tqlog

#endif

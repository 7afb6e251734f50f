// The debugger output sink: one line per record on the debugger output
// stream (standard error on POSIX).
#ifndef TQLOG_SINKS_DEBUG_SINK_H
#define TQLOG_SINKS_DEBUG_SINK_H

#include "shm/layout.h"
#include "sinks/record_sink.h"

namespace tqlog {

class DebugSink : public RecordSink {
public:
    // The control block the module names come from; null gives "".
    void Attach(const SHMLOGHEAD* control) { control_ = control; }

    bool Write(const TQLogData& record) override {
        WriteLine(record);
        return true;
    }
    // The line's length, or -1 when it was cut. Any thread.
    int WriteLine(const TQLogData& record);

private:
    const SHMLOGHEAD* control_ = nullptr;
};

}  // namespace tqlog

#endif

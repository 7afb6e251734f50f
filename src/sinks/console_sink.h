// The console sink: one line per record on standard output.
#ifndef TQLOG_SINKS_CONSOLE_SINK_H
#define TQLOG_SINKS_CONSOLE_SINK_H

#include "shm/layout.h"
#include "sinks/record_sink.h"

namespace tqlog {

class ConsoleSink : public RecordSink {
public:
    // The control block the module names come from; null gives "".
    void Attach(const SHMLOGHEAD* control) { control_ = control; }

    // Makes standard output point at a console where the platform needs it.
    void Prepare() override;
    bool Write(const TQLogData& record) override {
        WriteLine(record);
        return true;
    }
    // The line's length, or -1 when it could not be formatted or written.
    // Any thread: each line goes out in one call.
    int WriteLine(const TQLogData& record);

private:
    const SHMLOGHEAD* control_ = nullptr;
};

}  // namespace tqlog

#endif

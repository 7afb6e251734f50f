// The debugger output sink: one line per record on the debugger output
// stream (standard error on POSIX).
#ifndef TQLOG_SINKS_DEBUG_SINK_H
#define TQLOG_SINKS_DEBUG_SINK_H

#include "sinks/module_names.h"
#include "sinks/record_sink.h"

namespace tqlog {

class DebugSink : public RecordSink {
public:
    // Module names come from names (null: ""), which must outlive the sink.
    explicit DebugSink(const ModuleNameSource* names) : names_(names) {}

    bool Write(const TQLogData& record) override {
        WriteLine(record);
        return true;
    }
    // The line's length, or -1 when it was cut. Any thread.
    int WriteLine(const TQLogData& record);

private:
    const ModuleNameSource* names_;
};

}  // namespace tqlog

#endif

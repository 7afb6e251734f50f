// The console sink: one line per record on standard output.
#ifndef TQLOG_SINKS_CONSOLE_SINK_H
#define TQLOG_SINKS_CONSOLE_SINK_H

#include <cstdio>

#include "sinks/module_names.h"
#include "sinks/record_sink.h"

namespace tqlog {

class ConsoleSink : public RecordSink {
public:
    // Module names come from names (null: ""), which must outlive the sink.
    // Lines go to stream, or to standard output when it is null.
    explicit ConsoleSink(const ModuleNameSource* names, std::FILE* stream = nullptr)
        : names_(names), stream_(stream) {}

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
    const ModuleNameSource* names_;
    std::FILE* stream_;
};

}  // namespace tqlog

#endif

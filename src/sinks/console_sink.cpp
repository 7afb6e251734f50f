#include "sinks/console_sink.h"

#include <cstdio>

#include "platform/console.h"
#include "sinks/line_format.h"

namespace tqlog {

void ConsoleSink::Prepare() { platform::SetUpConsole(); }

int ConsoleSink::WriteLine(const TQLogData& record) {
    int length = PrintLine(stdout, control_, record);
    // Standard output on a pipe or a file is fully buffered: a host that
    // aborts, or is killed, would take its last lines along.
    std::fflush(stdout);
    return length;
}

}  // namespace tqlog

#include "sinks/console_sink.h"

#include "platform/console.h"
#include "sinks/line_format.h"

namespace tqlog {

void ConsoleSink::Prepare() { platform::SetUpConsole(); }

int ConsoleSink::WriteLine(const TQLogData& record) {
    // Standard output is looked up at each line: the console set-up may
    // have reopened it.
    std::FILE* stream = stream_ != nullptr ? stream_ : stdout;
    int length = PrintLine(stream, names_, record);
    // Standard output on a pipe or a file is fully buffered: a host that
    // aborts, or is killed, would take its last lines along.
    std::fflush(stream);
    return length;
}

}  // namespace tqlog

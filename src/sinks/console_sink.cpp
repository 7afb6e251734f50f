#include "sinks/console_sink.h"

#include <cstdio>

#include "platform/console.h"
#include "sinks/line_format.h"

namespace tqlog {

void ConsoleSink::Prepare() { platform::SetUpConsole(); }

int ConsoleSink::WriteLine(const TQLogData& record) {
    return PrintLine(stdout, control_, record);
}

}  // namespace tqlog

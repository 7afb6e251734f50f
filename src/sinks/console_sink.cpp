// The console sink: one line per record on standard output.
#include "core/manager.h"
#include "platform/console.h"

namespace tqlog {

void CTQLOGManagerImp::SetUpConsole() {
    platform::SetUpConsole();
}

bool CTQLOGManagerImp::WriteConsoleRecord(const TQLogData& record) {
    WriteConsoleLine(record);
    return true;
}

int CTQLOGManagerImp::ConsoleLoop(int /*unused*/) {
    SetUpConsole();
    return RunWriterLoop(&CTQLOGManagerImp::WriteConsoleRecord, nullptr);
}

}  // namespace tqlog

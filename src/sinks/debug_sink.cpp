// The debugger output sink: one line per record on the debugger output
// stream (standard error on POSIX).
#include "core/manager.h"

namespace tqlog {

bool CTQLOGManagerImp::WriteDebugRecord(const TQLogData& record) {
    WriteDebugLine(record);
    return true;
}

int CTQLOGManagerImp::DebugLoop(int /*unused*/) {
    return RunWriterLoop(&CTQLOGManagerImp::WriteDebugRecord, nullptr);
}

}  // namespace tqlog

// The skeleton every background writer loop shares: the sinks differ only in
// their preparation, their once-per-wake-up check and the write of a record.
#include "core/manager.h"

namespace tqlog {

int CTQLOGManagerImp::RunWriterLoop() {
    RecordSink& sink = *WriterSink();
    sink.Prepare();
    RecordPool::Returns returns;
    for (;;) {
        // A time-out only starts another wait; the flag is tested after a
        // wake-up, and Shutdown always signals after clearing it.
        if (!wakeEvent_.Wait(kWriterWaitMs)) continue;
        sink.OnWake();
        while (RecordBlock* block = queue_.Pop(kPopRetries, returns)) {
            if (!sink.Write(block->data)) break;  // the sink cannot write now; retry next wake-up
        }
        if (!writer_.IsRunning()) return 0;
    }
}

}  // namespace tqlog

// The skeleton every background writer loop shares; the loops differ only in
// their preparation, their once-per-wake-up hook and the write of a record.
#include "core/manager.h"

namespace tqlog {

int CTQLOGManagerImp::RunWriterLoop(RecordWrite write, WakeHook onWake) {
    RecordPool::Returns returns;
    for (;;) {
        // A time-out only starts another wait; the flag is tested after a
        // wake-up, and Shutdown always signals after clearing it.
        if (!wakeEvent_.Wait(kWriterWaitMs)) continue;
        if (onWake != nullptr) (this->*onWake)();
        while (RecordBlock* block = queue_.Pop(kPopRetries, returns)) {
            bool written = (this->*write)(block->data);
            if (!written) break;  // the sink cannot write now; retry next wake-up
        }
        if (!writer_.IsRunning()) return 0;
    }
}

}  // namespace tqlog

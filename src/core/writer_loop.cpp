// The skeleton every background writer loop shares; the loops differ only in
// their preparation, their once-per-wake-up hook and the write of a record.
#include "core/manager.h"

namespace tqlog {

int CTQLOGManagerImp::RunWriterLoop(RecordWrite write, WakeHook onWake) {
    for (;;) {
        // A time-out only starts another wait; the flag is tested after a
        // wake-up, and Shutdown always signals after clearing it.
        if (!wakeEvent_.Wait(kWriterWaitMs)) continue;
        // Read before the drain: once Shutdown has cleared the flag, every
        // record pushed before that is visible to the drain that follows.
        // Read after it, the flag could clear between the drain's last pop
        // and the test, and a record pushed then would never be written.
        bool last = !writer_.IsRunning();
        CallWriterHook(WriterPoint::kAfterWake);
        if (onWake != nullptr) (this->*onWake)();
        while (TQLogData* record = queue_.Pop(kPopRetries)) {
            bool written = false;
            {
                // Under the manager lock, which fork takes: a child never
                // inherits a write caught half-done, nor a lock of the C
                // library (the time zone's, a stream's) held by a writer
                // that it does not have.
                ScopedLock hold(&lock_);
                written = (this->*write)(*record);
            }
            delete record;
            if (!written) break;  // the sink cannot write now; retry next wake-up
        }
        CallWriterHook(WriterPoint::kAfterDrain);
        if (last) return 0;
    }
}

}  // namespace tqlog

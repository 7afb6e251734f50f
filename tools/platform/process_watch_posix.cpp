// On Linux a pidfd tells when the process ends; kill is the fallback where
// there is none.
#include "platform/process_watch.h"

#include <errno.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/process_info.h"

namespace tqlogctl {

ProcessWatch::~ProcessWatch() {
    if (handle_ >= 0) close(static_cast<int>(handle_));
}

void ProcessWatch::Open(int processId) {
    if (handle_ >= 0) close(static_cast<int>(handle_));
    handle_ = -1;
    ended_ = false;
    processId_ = processId;
#ifdef SYS_pidfd_open
    long fd = syscall(SYS_pidfd_open, static_cast<pid_t>(processId), 0);
    if (fd >= 0) {
        handle_ = fd;
        return;
    }
    if (errno == ESRCH) ended_ = true;
#endif
}

bool ProcessWatch::WaitForEnd(int milliseconds) {
    if (ended_) return true;
    if (handle_ >= 0) {
        // A pidfd becomes readable when its process has ended, reaped or not.
        pollfd watched{static_cast<int>(handle_), POLLIN, 0};
        int ready = poll(&watched, 1, milliseconds);
        ended_ = ready > 0;
        return ended_;
    }
    ended_ = !ProcessAlive(processId_);
    if (!ended_) SleepMs(milliseconds);
    return ended_;
}

}  // namespace tqlogctl

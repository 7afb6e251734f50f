// The recorder on Linux: a pidfd tells when the process ends (with kill as
// the fallback where there is none); the file is written with write(2).
#include "record_platform.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>

#include "ctl_platform.h"

namespace tqlogctl {

ProcessWatch::~ProcessWatch() {
    if (handle_ >= 0) close(static_cast<int>(handle_));
}

void ProcessWatch::Open(int processId) {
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

RecordFile::~RecordFile() {
    if (handle_ >= 0) close(static_cast<int>(handle_));
}

bool RecordFile::Open(const std::string& path, bool append, std::string* error) {
    int flags = O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | (append ? 0 : O_TRUNC);
    int fd = open(path.c_str(), flags, 0644);
    if (fd < 0) {
        *error = std::strerror(errno);
        return false;
    }
    handle_ = fd;
    return true;
}

bool RecordFile::Append(const std::string& bytes, std::string* error) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t written = write(static_cast<int>(handle_), bytes.data() + done, bytes.size() - done);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            *error = written < 0 ? std::strerror(errno) : "nothing was written";
            return false;
        }
        done += static_cast<std::size_t>(written);
    }
    return true;
}

}  // namespace tqlogctl

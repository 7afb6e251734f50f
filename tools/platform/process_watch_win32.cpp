// On Windows a process handle tells when the process ends.
#include "platform/process_watch.h"

#include <windows.h>

#include "platform/process_info.h"

namespace tqlogctl {

namespace {

HANDLE AsHandle(std::intptr_t handle) {
    return reinterpret_cast<HANDLE>(handle);
}

}  // namespace

ProcessWatch::~ProcessWatch() {
    if (handle_ != -1) CloseHandle(AsHandle(handle_));
}

void ProcessWatch::Open(int processId) {
    if (handle_ != -1) CloseHandle(AsHandle(handle_));
    handle_ = -1;
    ended_ = false;
    processId_ = processId;
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(processId));
    if (process == nullptr) {
        // Without a handle (another user's process) its liveness is polled.
        ended_ = !ProcessAlive(processId);
        return;
    }
    handle_ = reinterpret_cast<std::intptr_t>(process);
}

bool ProcessWatch::WaitForEnd(int milliseconds) {
    if (ended_) return true;
    if (handle_ == -1) {
        ended_ = !ProcessAlive(processId_);
        if (!ended_) SleepMs(milliseconds);
        return ended_;
    }
    ended_ = WaitForSingleObject(AsHandle(handle_), static_cast<DWORD>(milliseconds)) == WAIT_OBJECT_0;
    return ended_;
}

}  // namespace tqlogctl

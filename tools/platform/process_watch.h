// Noticing that a followed process has ended, normally or not. One
// implementation per platform (process_watch_posix.cpp,
// process_watch_win32.cpp).
#ifndef TQLOGCTL_PLATFORM_PROCESS_WATCH_H
#define TQLOGCTL_PLATFORM_PROCESS_WATCH_H

#include <cstdint>

namespace tqlogctl {

// Watches one process from the moment Open is called, so that a later
// process that is given the same id is not taken for it.
class ProcessWatch {
public:
    ProcessWatch() = default;
    ~ProcessWatch();
    ProcessWatch(const ProcessWatch&) = delete;
    ProcessWatch& operator=(const ProcessWatch&) = delete;

    // Starts watching (another process, when called again); a process that
    // has already gone counts as ended.
    void Open(int processId);
    // Waits at most milliseconds (0: not at all) for the process to end; true
    // once it has.
    bool WaitForEnd(int milliseconds);

private:
    int processId_ = 0;
    std::intptr_t handle_ = -1;
    bool ended_ = false;
};

}  // namespace tqlogctl

#endif

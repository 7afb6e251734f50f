// Standard C signals serve both platforms: the handler only sets a flag that
// the following loops look at between their waits. The flag is a lock-free
// atomic, which a handler may set and every thread (the console's record
// thread and its main loop) may read.
#include "platform/stop_signals.h"

#include <atomic>
#include <csignal>

namespace tqlogctl {

namespace {

std::atomic<bool> g_stop{false};
static_assert(std::atomic<bool>::is_always_lock_free, "a signal handler may only touch lock-free atomics");

extern "C" void OnStopSignal(int) {
    g_stop.store(true);
}

}  // namespace

void StopOnSignals() {
    std::signal(SIGINT, OnStopSignal);
    std::signal(SIGTERM, OnStopSignal);
}

bool StopRequested() {
    return g_stop.load();
}

}  // namespace tqlogctl

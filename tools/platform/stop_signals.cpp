// Standard C signals serve both platforms: the handler only sets a flag that
// the following loops look at between their waits.
#include "platform/stop_signals.h"

#include <csignal>

namespace tqlogctl {

namespace {

volatile std::sig_atomic_t g_stop = 0;

extern "C" void OnStopSignal(int) {
    g_stop = 1;
}

}  // namespace

void StopOnSignals() {
    std::signal(SIGINT, OnStopSignal);
    std::signal(SIGTERM, OnStopSignal);
}

bool StopRequested() {
    return g_stop != 0;
}

}  // namespace tqlogctl

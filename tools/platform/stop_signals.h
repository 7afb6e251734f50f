// The tool's one signal handling: from StopOnSignals on, SIGINT and SIGTERM
// no longer end the process but ask the command that runs to stop after the
// records it has in hand (tail -f, record, forward, and the waits for a
// process).
#ifndef TQLOGCTL_PLATFORM_STOP_SIGNALS_H
#define TQLOGCTL_PLATFORM_STOP_SIGNALS_H

namespace tqlogctl {

void StopOnSignals();
// Whether a stop was asked for since StopOnSignals.
bool StopRequested();

}  // namespace tqlogctl

#endif

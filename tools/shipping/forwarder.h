// The forwarder: the records of one or more processes as RFC 5424 syslog
// messages to a receiver (POSIX only).
#ifndef TQLOGCTL_SHIPPING_FORWARDER_H
#define TQLOGCTL_SHIPPING_FORWARDER_H

#include <cstddef>
#include <string>
#include <vector>

#include "shipping/relp_client.h"
#include "shipping/syslog_target.h"

namespace tqlogctl {

struct ForwardOptions {
    std::vector<int> processIds;
    // Every process that publishes a ring, those that start later included;
    // only those with one of these executable names when any are given.
    bool all = false;
    std::vector<std::string> names;
    SyslogTarget target;
    int facility = 1;  // user
    // Messages kept while the target cannot take them.
    std::size_t buffer = 10000;
    // Also the records the rings keep from before the forwarder started
    // (the records of processes found later are always sent from their
    // first).
    bool fromStart = false;
    // The resume points (shipping/resume_state.h), empty for none: each host
    // goes on after its last delivered record; a host without one is sent
    // from its first record when the file existed already (a restart), else
    // as fromStart says.
    std::string statePath;
    // relp+tls:// certificates and checks.
    RelpTls tls;
};

// Checks the target first (resolved, connected or found: exit code 2 with
// the reason when it is not). Then forwards until every named process has
// ended (with all, until a stop is asked for: stop_signals.h), or until a
// stop is asked for; then sends what it has, waiting a few seconds at most
// for the target. Every process is followed in this one process, each ring
// through a reader of its own. Reports on standard error, per process, what
// was lost (dropped, overwritten, or possibly lost with a TCP connection),
// and a summary line. Returns 0; 1 when anything was lost; or the exit code
// of the first named process that could not be followed.
int RunForwarder(const ForwardOptions& options);

}  // namespace tqlogctl

#endif

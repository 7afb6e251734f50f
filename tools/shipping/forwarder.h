// The forwarder: the records of one or more processes as RFC 5424 syslog
// messages to a receiver (POSIX only).
#ifndef TQLOGCTL_SHIPPING_FORWARDER_H
#define TQLOGCTL_SHIPPING_FORWARDER_H

#include <cstddef>
#include <string>
#include <vector>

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
};

// Forwards until every named process has ended (with all, until a stop is
// asked for: stop_signals.h), or until a stop is asked for; then sends what
// it has, waiting a few seconds at most for the target. Every process is
// followed in this one process, each ring through a reader of its own.
// Reports on standard error what was dropped or overwritten. Returns 0, or
// the exit code of the first named process that could not be followed.
int RunForwarder(const ForwardOptions& options);

}  // namespace tqlogctl

#endif

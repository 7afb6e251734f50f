// The rings that tail and dump read: those of the processes named on the
// command line, or with --all every publishing process of the user that
// keeps a ring (with names: those of these executables).
#ifndef TQLOGCTL_COMMANDS_RING_SET_H
#define TQLOGCTL_COMMANDS_RING_SET_H

#include <memory>
#include <string>
#include <vector>

#include "records/record_filter.h"
#include "records/ring.h"

namespace tqlogctl {

struct RingSelection {
    std::vector<std::string> processes;  // pids or names; with all, names only
    bool all = false;
    // A name that no process has yet is waited for instead of refused (tail -F).
    bool awaitNames = false;
};

class RingSet {
public:
    // Opens the rings of the selection. kOk, or prints why not and returns
    // the exit code (that of the first process that cannot be read).
    int Open(const RingSelection& selection);

    std::vector<std::unique_ptr<Ring>>& Rings() { return rings_; }
    // The names given that no process had (awaitNames).
    const std::vector<std::string>& Awaited() const { return awaited_; }
    // Whether the records of several processes may come (each line then
    // names its process).
    bool Several() const { return all_ || rings_.size() + awaited_.size() > 1; }
    // Whether a process not opened yet belongs to the selection: any with
    // --all and no names, else one of the names (awaited ones included).
    bool Wants(int pid) const;
    // Awaits the next process of that executable name (tail -F).
    void Await(const std::string& name) { awaited_.push_back(name); }

    // Every module the filter names is one of at least one ring's (a
    // mistyped name is told rather than showing nothing): kOk, or prints the
    // modules of the first ring and returns kNoModule.
    int CheckFilterModules(const RecordFilter& filter);

private:
    bool all_ = false;
    std::vector<std::string> names_;  // with --all
    std::vector<std::unique_ptr<Ring>> rings_;
    std::vector<std::string> awaited_;
};

}  // namespace tqlogctl

#endif

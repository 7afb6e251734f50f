/*
 * Turns a selection of pids and executable names into a list of open rings, each owned by the set.
 * Open fills the list in one of two ways: with all set it scans the publishing processes and skips
 * those it cannot open, otherwise it opens each named process and stops at the first failure. The
 * names it keeps on the way let Wants judge processes that turn up later. CheckFilterModules works
 * on the rings opened so far, so it belongs after Open.
 */
#include "commands/ring_set.h"

#include <cstdio>

#include "commands/module_lookup.h"
#include "exit_codes.h"
#include "platform/process_info.h"
#include "records/escape.h"
#include "records/process_select.h"

namespace tqlogctl {

namespace {

bool Holds(const std::vector<std::unique_ptr<Ring>>& rings, int pid) {
    for (const auto& ring : rings) {
        if (ring->Origin().pid == pid) return true;
    }
    return false;
}

// The executable name is looked up once per call, and not at all when there is nothing to compare
// it with.
bool NameIn(const std::vector<std::string>& names, int pid) {
    if (names.empty()) return false;
    std::string executable = ExecutableName(pid);
    for (const std::string& name : names) {
        if (ExecutableNameMatches(executable, name)) return true;
    }
    return false;
}

}  // namespace

int RingSet::Open(const RingSelection& selection) {
    all_ = selection.all;
    int pid = 0;
    if (all_) {
        for (const std::string& name : selection.processes) {
            if (ParsePid(name, &pid)) {
                std::fprintf(stderr, "tqlogctl: --all takes executable names, not process ids\n");
                return kUsage;
            }
            names_.push_back(name);
        }
        // Processes of other users, and those of a text sink, are no part
        // of "all" and pass without a word.
        for (int each : FindPublishingProcesses()) {
            std::unique_ptr<Ring> ring;
            if (Wants(each) && TryOpenRing(each, &ring) == kOk) rings_.push_back(std::move(ring));
        }
        return kOk;
    }
    if (selection.processes.empty()) {
        std::fprintf(stderr, "tqlogctl: needs one or more processes, or --all\n");
        return kUsage;
    }
    for (const std::string& process : selection.processes) {
        // Only names are awaited: a process id goes straight to OpenProcess, whose failure ends
        // Open.
        if (selection.awaitNames && !ParsePid(process, &pid) && ProcessesNamed(process).empty()) {
            std::fprintf(stderr, "tqlogctl: waiting for a process named \"%s\"\n", EscapeName(process).c_str());
            awaited_.push_back(process);
            continue;
        }
        std::unique_ptr<Ring> ring;
        int code = OpenProcess(process, Needs::kRing, &ring);
        if (code != kOk) return code;
        // A process named twice (by pid and by name) is read once.
        if (!Holds(rings_, ring->Origin().pid)) rings_.push_back(std::move(ring));
    }
    return kOk;
}

// names_ is filled only with all set, so without it awaited_ alone decides.
bool RingSet::Wants(int pid) const {
    if (all_ && names_.empty()) return true;
    return NameIn(names_, pid) || NameIn(awaited_, pid);
}

int RingSet::CheckFilterModules(const RecordFilter& filter) {
    // Without a ring there are no modules to compare with, and the front() below needs at least
    // one.
    if (rings_.empty()) return kOk;
    for (const std::string& name : filter.Modules()) {
        bool found = false;
        for (const auto& ring : rings_) {
            unsigned char module = 0;
            found = found || FindModule(*ring, name, &module);
        }
        if (!found) return ReportUnknownModule(*rings_.front(), name);
    }
    return kOk;
}

}  // namespace tqlogctl

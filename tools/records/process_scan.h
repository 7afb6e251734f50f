// Finding the processes that started publishing while a follower runs
// (forward --all, tail -f --all, tail -F): every so often, the publishing
// processes that are neither followed nor given up.
#ifndef TQLOGCTL_RECORDS_PROCESS_SCAN_H
#define TQLOGCTL_RECORDS_PROCESS_SCAN_H

#include <chrono>
#include <functional>
#include <set>
#include <vector>

#include "records/follow.h"

namespace tqlogctl {

class ProcessScan {
public:
    // How often Due says yes.
    explicit ProcessScan(int intervalMs = 500) : interval_(intervalMs) {}

    // Whether the interval has passed since the last Candidates.
    bool Due() const { return std::chrono::steady_clock::now() >= next_; }

    // The publishing processes that wanted accepts, that follower does not
    // follow and that were not given up, sorted; starts the next interval.
    std::vector<int> Candidates(const Follower& follower, const std::function<bool(int)>& wanted);

    // Leaves a process alone while its id runs: one that cannot be
    // followed, or one whose ring was followed to its end (a process that
    // has ended may still be listed for a moment).
    void GiveUp(int pid) { givenUp_.insert(pid); }

private:
    std::chrono::milliseconds interval_;
    std::chrono::steady_clock::time_point next_;
    std::set<int> givenUp_;
};

}  // namespace tqlogctl

#endif

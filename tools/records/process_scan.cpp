/*
 * Takes one listing of the publishing processes, prunes the given-up ids against it, then offers
 * what is left in the listing's order.
 */
#include "records/process_scan.h"

#include "records/process_select.h"

namespace tqlogctl {

std::vector<int> ProcessScan::Candidates(const Follower& follower, const std::function<bool(int)>& wanted) {
    next_ = std::chrono::steady_clock::now() + interval_;
    std::vector<int> running = FindPublishingProcesses();
    std::set<int> alive(running.begin(), running.end());
    // An id that no longer runs may come back as another process.
    for (auto it = givenUp_.begin(); it != givenUp_.end();) {
        it = alive.count(*it) != 0 ? std::next(it) : givenUp_.erase(it);
    }
    std::vector<int> candidates;
    for (int pid : running) {
        // wanted is asked last, so it is not called for ids already followed or given up.
        if (follower.Follows(pid) || givenUp_.count(pid) != 0 || !wanted(pid)) continue;
        candidates.push_back(pid);
    }
    return candidates;
}

}  // namespace tqlogctl

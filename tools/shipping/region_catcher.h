// Catches the rings of hosts that start while the forwarder runs, on a
// thread of its own: it attaches a reader the moment a host's region
// appears (platform/region_watch.h), so that the region is held, and stays
// readable, even when the host ends a few milliseconds later, whatever the
// forwarder's loop is doing then. POSIX only, like the forwarder.
#ifndef TQLOGCTL_SHIPPING_REGION_CATCHER_H
#define TQLOGCTL_SHIPPING_REGION_CATCHER_H

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/region_watch.h"
#include "records/ring.h"

namespace tqlogctl {

class RegionCatcher {
public:
    // wanted tells whether a process is one to forward; it is called on the
    // catcher's thread.
    explicit RegionCatcher(std::function<bool(int pid)> wanted) : wanted_(std::move(wanted)) {}
    ~RegionCatcher();  // stops the thread
    RegionCatcher(const RegionCatcher&) = delete;
    RegionCatcher& operator=(const RegionCatcher&) = delete;

    // Starts watching; false when the system offers no watch (the regular
    // scan alone finds new hosts then).
    bool Start();
    // The rings caught since the last call, attached and positioned at
    // their oldest record; each now belongs to the caller's thread.
    std::vector<std::unique_ptr<Ring>> Take();

private:
    void Run();

    std::function<bool(int pid)> wanted_;
    RegionWatch watch_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::mutex lock_;
    std::vector<std::unique_ptr<Ring>> caught_;  // under lock_
};

}  // namespace tqlogctl

#endif

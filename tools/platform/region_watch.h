// Wakes a waiting forwarder as soon as a new shared memory object appears
// (a host that just started), instead of at its next scan: a host that lives
// a few milliseconds is gone before a scan interval has passed. POSIX only:
// inotify on the folder of the shared memory objects.
#ifndef TQLOGCTL_PLATFORM_REGION_WATCH_H
#define TQLOGCTL_PLATFORM_REGION_WATCH_H

#include <string>
#include <vector>

namespace tqlogctl {

class RegionWatch {
public:
    RegionWatch() = default;
    ~RegionWatch();
    RegionWatch(const RegionWatch&) = delete;
    RegionWatch& operator=(const RegionWatch&) = delete;

    // Starts watching; false when the system offers no watch (the caller
    // then scans on its interval only).
    bool Open();
    // Waits at most milliseconds for objects to be created; their names (as
    // in the folder), none after the time.
    std::vector<std::string> Wait(int milliseconds);

private:
    int fd_ = -1;
};

}  // namespace tqlogctl

#endif

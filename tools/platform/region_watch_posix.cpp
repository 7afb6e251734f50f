/*
 * Collects the names of entries created in /dev/shm through a non-blocking inotify descriptor.
 * Open sets the descriptor up, and Wait polls it and drains the queued events. Creations queue up
 * from Open on, so those that fall between two calls of Wait are returned by the next one.
 */
#include "platform/region_watch.h"

#include <errno.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace tqlogctl {

RegionWatch::~RegionWatch() {
    if (fd_ >= 0) close(fd_);
}

bool RegionWatch::Open() {
    fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ < 0) return false;
    if (inotify_add_watch(fd_, "/dev/shm", IN_CREATE) < 0) {
        close(fd_);
        fd_ = -1;
        return false;
    }
    return true;
}

std::vector<std::string> RegionWatch::Wait(int milliseconds) {
    std::vector<std::string> created;
    if (fd_ < 0) {
        // Sleeping here keeps a calling loop at its pace when there is no watch.
        if (milliseconds > 0) usleep(static_cast<useconds_t>(milliseconds) * 1000u);
        return created;
    }
    pollfd watched{fd_, POLLIN, 0};
    if (poll(&watched, 1, milliseconds) <= 0) return created;
    alignas(inotify_event) char events[4096];
    for (;;) {
        // Reads until the queue is empty; the non-blocking descriptor then returns an error
        // instead of waiting.
        ssize_t got = read(fd_, events, sizeof(events));
        if (got <= 0) break;
        for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(events + at);
            if (event->len > 0) created.emplace_back(event->name);
            // Events vary in length: len counts the padded name after the header.
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    // An overflowed queue loses names: the caller's regular scan finds them.
    return created;
}

}  // namespace tqlogctl

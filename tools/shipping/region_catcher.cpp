#include "shipping/region_catcher.h"

#include <chrono>
#include <map>
#include <string>

#include "exit_codes.h"
#include "records/process_select.h"

namespace tqlogctl {

namespace {

using Clock = std::chrono::steady_clock;

// How long a new region is tried while its control block is not written
// yet (or its process not yet the executable asked for, between fork and
// exec), and how often.
constexpr auto kPatience = std::chrono::milliseconds(500);
constexpr int kRetryMs = 1;
// The longest wait for a new region, so that a stop is seen.
constexpr int kIdleWaitMs = 100;

// The process of a global region name ("Global.tqlogbuffer004711"), the
// name hosts create on POSIX; 0 for any other name. A local name joins pid
// and session without a mark between them: the regular scan finds those.
int ProcessOfObject(const std::string& name) {
    static const std::string kGlobal = "Global.tqlogbuffer";
    int pid = 0;
    if (name.compare(0, kGlobal.size(), kGlobal) != 0 || !ParsePid(name.substr(kGlobal.size()), &pid)) return 0;
    return pid;
}

}  // namespace

RegionCatcher::~RegionCatcher() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
}

bool RegionCatcher::Start() {
    if (!watch_.Open()) return false;
    thread_ = std::thread([this] { Run(); });
    return true;
}

std::vector<std::unique_ptr<Ring>> RegionCatcher::Take() {
    std::lock_guard<std::mutex> hold(lock_);
    std::vector<std::unique_ptr<Ring>> taken = std::move(caught_);
    caught_.clear();
    return taken;
}

void RegionCatcher::Run() {
    std::map<int, Clock::time_point> pending;
    while (!stop_) {
        for (const std::string& name : watch_.Wait(pending.empty() ? kIdleWaitMs : kRetryMs)) {
            const int pid = ProcessOfObject(name);
            if (pid != 0) pending.emplace(pid, Clock::now());
        }
        const Clock::time_point now = Clock::now();
        for (auto it = pending.begin(); it != pending.end();) {
            std::unique_ptr<Ring> ring;
            bool settled = now - it->second > kPatience;
            if (!settled && wanted_(it->first) && TryOpenRing(it->first, &ring) == kOk) {
                ring->Rewind();
                std::lock_guard<std::mutex> hold(lock_);
                caught_.push_back(std::move(ring));
                settled = true;
            }
            it = settled ? pending.erase(it) : std::next(it);
        }
    }
}

}  // namespace tqlogctl

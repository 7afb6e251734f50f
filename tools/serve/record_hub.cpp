#include "serve/record_hub.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include <nlohmann/json.hpp>

#include "exit_codes.h"
#include "platform/process_info.h"
#include "records/follow.h"
#include "records/pipeline.h"
#include "records/process_scan.h"
#include "records/process_select.h"

namespace tqlogctl {

namespace {

// How often the rings are looked at: a record reaches the page within this
// and the page's own drawing interval.
constexpr int kPollMs = 25;

// The pipeline's end: each formatted record becomes an event. The formatter
// runs right before Write for the same record, so it tells Write the pid.
class HubOutput : public RecordOutput {
public:
    explicit HubOutput(std::function<void(int, std::string)> add) : add_(std::move(add)) {}
    void SetPid(int pid) { pid_ = pid; }
    bool Write(const std::string& bytes) override {
        std::string json = bytes;
        if (!json.empty() && json.back() == '\n') json.pop_back();
        add_(pid_, std::move(json));
        return true;
    }

private:
    std::function<void(int, std::string)> add_;
    int pid_ = 0;
};

}  // namespace

RecordHub::RecordHub(std::size_t perProcess, std::size_t keptEnded)
    : perProcess_(perProcess), keptEnded_(keptEnded) {}

RecordHub::~RecordHub() {
    Stop();
}

void RecordHub::Start() {
    thread_ = std::thread([this] { Run(); });
}

void RecordHub::Stop() {
    stopping_ = true;
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void RecordHub::Add(int pid, const char* type, std::string data) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        History& history = histories_[pid];
        // A pid that ended and logs again is another process.
        if (history.ended) {
            history.ended = false;
            ended_.erase(std::find(ended_.begin(), ended_.end(), pid));
        }
        history.events.push_back(HubEvent{next_++, pid, type, std::move(data)});
        if (history.events.size() > perProcess_) {
            history.droppedThrough = history.events.front().sequence;
            history.events.pop_front();
        }
        if (std::strcmp(type, "ended") == 0) {
            history.ended = true;
            ended_.push_back(pid);
            if (ended_.size() > keptEnded_) {
                histories_.erase(ended_.front());
                ended_.pop_front();
            }
        }
    }
    changed_.notify_all();
}

std::vector<HubEvent> RecordHub::Take(std::uint64_t* from, const std::vector<int>& pids, std::size_t max,
                                      std::chrono::milliseconds timeout, bool* lost) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, timeout, [&] { return stopping_.load() || next_ > *from; });
    *lost = false;
    // The wanted histories, each from its first event at or after *from;
    // merged by sequence.
    struct Head {
        const std::deque<HubEvent>* events;
        std::size_t at;
    };
    std::vector<Head> heads;
    for (const auto& [pid, history] : histories_) {
        if (!pids.empty() && std::find(pids.begin(), pids.end(), pid) == pids.end()) continue;
        if (*from != 0 && history.droppedThrough >= *from) *lost = true;
        const auto first = std::lower_bound(history.events.begin(), history.events.end(), *from,
                                            [](const HubEvent& event, std::uint64_t s) { return event.sequence < s; });
        if (first != history.events.end()) {
            heads.push_back(Head{&history.events, static_cast<std::size_t>(first - history.events.begin())});
        }
    }
    std::vector<HubEvent> taken;
    while (taken.size() < max) {
        Head* earliest = nullptr;
        for (Head& head : heads) {
            if (head.at == head.events->size()) continue;
            if (earliest == nullptr || (*head.events)[head.at].sequence < (*earliest->events)[earliest->at].sequence) {
                earliest = &head;
            }
        }
        if (earliest == nullptr) break;
        taken.push_back((*earliest->events)[earliest->at++]);
    }
    // Past what was taken; when the wanted ones are all taken, past
    // everything there is, so that the next call waits for new events.
    *from = taken.size() < max ? next_ : taken.back().sequence + 1;
    return taken;
}

void RecordHub::Run() {
    HubOutput output([this](int pid, std::string json) { Add(pid, "record", std::move(json)); });
    FormatOptions format;
    format.format = OutputFormat::kJson;
    format.hostname = MachineName();
    RecordFormatter json = [&output, format](const TQLogRecord& record, const RecordSource& source) {
        output.SetPid(source.pid);
        return FormatRecord(record, source, format);
    };
    RecordPipeline pipeline(RecordFilter(), json, &output);

    ProcessScan scan;
    FollowOptions options;
    options.pollMs = kPollMs;
    options.keepRunning = true;
    options.mergeByTime = true;
    FollowHooks hooks;
    Follower* following = nullptr;
    hooks.afterRound = [&] {
        if (stopping_) return false;
        if (!scan.Due()) return true;
        // Every ring from its first record: the oldest the page can show.
        for (int pid : scan.Candidates(*following, [](int) { return true; })) {
            std::unique_ptr<Ring> ring;
            const int code = TryOpenRing(pid, &ring);
            // A host still setting up its block is tried again at the next scan.
            if (code != kOk) {
                if (code != kNoControlBlock) scan.GiveUp(pid);
                continue;
            }
            ring->Rewind();
            following->Add(std::move(ring));
        }
        return true;
    };
    hooks.onEnd = [&](Ring& ring, RingEnd) {
        const int pid = ring.Origin().pid;
        scan.GiveUp(pid);
        nlohmann::ordered_json ended{{"pid", pid}, {"exe", ring.Origin().exe}};
        Add(pid, "ended", ended.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
        return std::unique_ptr<Ring>();
    };
    Follower follower(&pipeline, options, hooks);
    following = &follower;
    // Returns when a stop was asked for (afterRound says so).
    follower.Run();
}

}  // namespace tqlogctl

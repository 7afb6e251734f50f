// The records every stream of the console sends: one thread follows the
// ring of every publishing process (those that start later from their first
// record), merges each round by time and keeps the newest events of each
// process in a bounded history, numbered in one increasing sequence. Streams read from the
// history, so any number of them cost one reader per ring, and a stream
// that reconnects with Last-Event-ID goes on where it was.
#ifndef TQLOGCTL_SERVE_RECORD_HUB_H
#define TQLOGCTL_SERVE_RECORD_HUB_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tqlogctl {

struct HubEvent {
    std::uint64_t sequence = 0;
    int pid = 0;
    // "record": data is the record as tail -o json prints it; "ended": the
    // process has ended and its last record was sent.
    const char* type = "record";
    std::string data;
};

class RecordHub {
public:
    // Keeps the newest perProcess events of each process, and the events of
    // at most keptEnded processes that have ended.
    RecordHub(std::size_t perProcess, std::size_t keptEnded);
    ~RecordHub();
    RecordHub(const RecordHub&) = delete;
    RecordHub& operator=(const RecordHub&) = delete;

    void Start();
    // Ends the following thread and wakes every waiting stream.
    void Stop();
    bool Stopping() const { return stopping_.load(); }

    // Waits at most timeout for events from sequence *from on (0: from the
    // oldest kept), and copies out those of the processes in pids (all when
    // empty) in sequence order, at most max. *from becomes the sequence to
    // ask for next; *lost tells that events of a process after the asked
    // one were dropped from the history meanwhile.
    std::vector<HubEvent> Take(std::uint64_t* from, const std::vector<int>& pids, std::size_t max,
                               std::chrono::milliseconds timeout, bool* lost);

    // Adds an event (the following thread does; tests and benchmarks may).
    void Add(int pid, const char* type, std::string data);

private:
    // One process's events, oldest first; a chatty process cannot push a
    // quiet one's records out.
    struct History {
        std::deque<HubEvent> events;
        std::uint64_t droppedThrough = 0;  // the newest sequence dropped
        bool ended = false;
    };
    void Run();

    const std::size_t perProcess_;
    const std::size_t keptEnded_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::map<int, History> histories_;
    std::deque<int> ended_;  // in the order they ended
    std::uint64_t next_ = 1;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

}  // namespace tqlogctl

#endif

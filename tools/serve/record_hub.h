// The records every stream of the console sends: one thread follows the
// ring of every publishing process (those that start later from their first
// record), merges each round by time and keeps the newest events in a
// bounded history with increasing sequence numbers. Streams read from the
// history, so any number of them cost one reader per ring, and a stream
// that reconnects with Last-Event-ID goes on where it was.
#ifndef TQLOGCTL_SERVE_RECORD_HUB_H
#define TQLOGCTL_SERVE_RECORD_HUB_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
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
    // Keeps at most capacity events.
    explicit RecordHub(std::size_t capacity);
    ~RecordHub();
    RecordHub(const RecordHub&) = delete;
    RecordHub& operator=(const RecordHub&) = delete;

    void Start();
    // Ends the following thread and wakes every waiting stream.
    void Stop();
    bool Stopping() const { return stopping_.load(); }

    // The sequence number the next event will get; events before first are
    // gone from the history.
    std::uint64_t Next() const;

    // Waits at most timeout for events from sequence on, and copies out
    // those of the processes in pids (all when empty), at most max. *from
    // becomes the sequence to ask for next (past the history's start when
    // the asked ones were dropped: *lost counts those).
    std::vector<HubEvent> Take(std::uint64_t* from, const std::vector<int>& pids, std::size_t max,
                               std::chrono::milliseconds timeout, std::uint64_t* lost);

private:
    void Run();
    void Add(int pid, const char* type, std::string data);

    const std::size_t capacity_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<HubEvent> events_;
    std::uint64_t next_ = 1;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

}  // namespace tqlogctl

#endif

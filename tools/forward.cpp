// One worker per process reads its ring (the reader follows one ring at a
// time) and writes octet-counted messages into its pipe; the forwarder
// reads the pipes into one sender, so the target sees one connection and
// the drops are counted in one place.
#include "forward.h"

#include <chrono>
#include <cstdio>
#include <map>
#include <set>
#include <string>

#include "ctl_platform.h"
#include "exit_codes.h"
#include "net.h"
#include "process_select.h"
#include "ring_follow.h"
#include "syslog_sender.h"
#include "syslog_message.h"
#include "workers.h"

namespace tqlogctl {

namespace {

using Clock = std::chrono::steady_clock;

// How often --all looks for processes that have started.
constexpr int kScanMs = 500;
// How long the forwarder waits at its end for a target that does not take
// the last messages.
constexpr int kLastSendMs = 5000;
// The longest wait of the forwarder's loop.
constexpr int kLongestWaitMs = 100;
// Bytes of a pipe read ahead of the sender.
constexpr std::size_t kPendingLimit = 65536;

// Messages in a pipe begin with '<'; a worker's closing report with this.
const char kOverwrittenReport[] = "!overwritten ";

// The worker of one process: attach, then every record (from the oldest
// kept or from now) as a message into the pipe, and at the end the count
// of records overwritten before they were read.
int FollowProcess(int processId, bool fromStart, SyslogOrigin origin, const volatile std::sig_atomic_t* stop,
                  int output) {
    ITQLOGReader* reader = nullptr;
    int code = AttachProcess(processId, &reader);
    if (code == kOk) code = RequireRing(reader, processId);
    if (code != kOk) return code;
    origin.appName = ExecutableName(processId);
    origin.processId = processId;
    if (fromStart) {
        reader->Rewind();
    } else {
        reader->SeekToEnd();
    }
    FollowResult result = FollowRing(processId, stop, [&](const TQLogRecord& record) {
        return WriteToPipe(output, OctetCountedFrame(FormatSyslogMessage(record, origin)));
    });
    WriteToPipe(output, OctetCountedFrame(kOverwrittenReport + std::to_string(result.overwritten)));
    return result.completed ? kOk : kFailed;
}

struct Followed {
    Worker worker;
    std::string pending;  // bytes of the pipe not yet taken as messages
};

class Forwarder {
public:
    Forwarder(const ForwardOptions& options, const volatile std::sig_atomic_t* stop)
        : options_(options), stop_(stop), sender_(options.target, options.buffer) {
        origin_.facility = options.facility;
        origin_.hostname = MachineName();
    }

    int Run() {
        for (int processId : options_.processIds) Follow(processId, options_.fromStart);
        if (options_.all) Scan(options_.fromStart);
        Clock::time_point nextScan = Clock::now() + std::chrono::milliseconds(kScanMs);
        bool finishing = false;
        for (;;) {
            if (!finishing && *stop_ != 0) {
                // The workers send what their rings hold, then end.
                for (auto& entry : followed_) {
                    if (entry.second.worker.output >= 0) AskToFinish(entry.second.worker);
                }
                finishing = true;
            }
            if (options_.all && !finishing && Clock::now() >= nextScan) {
                Scan(true);
                nextScan = Clock::now() + std::chrono::milliseconds(kScanMs);
            }
            bool moved = ReadPipes();
            sender_.Pump();
            if (followed_.empty() && (!options_.all || finishing)) break;
            if (!moved) Wait();
        }
        SendTheRest();
        Report();
        return exitCode_;
    }

private:
    void Follow(int processId, bool fromStart) {
        Followed followed;
        const volatile std::sig_atomic_t* stop = stop_;
        SyslogOrigin origin = origin_;
        if (!StartWorker([&](int output) { return FollowProcess(processId, fromStart, origin, stop, output); },
                         &followed.worker)) {
            std::fprintf(stderr, "tqlogctl forward: cannot start a worker for process %d\n", processId);
            if (exitCode_ == 0 && !options_.all) exitCode_ = kFailed;
            return;
        }
        followed_[processId] = followed;
    }

    // Starts following the processes that publish a region and are not
    // followed yet. A process whose worker gave up is not tried again while
    // it runs.
    void Scan(bool fromStart) {
        std::vector<int> running = FindPublishingProcesses();
        std::set<int> alive(running.begin(), running.end());
        for (auto it = givenUp_.begin(); it != givenUp_.end();) {
            it = alive.count(*it) != 0 ? std::next(it) : givenUp_.erase(it);
        }
        for (int processId : running) {
            if (followed_.count(processId) != 0 || givenUp_.count(processId) != 0 || !Wanted(processId)) continue;
            Follow(processId, fromStart);
        }
    }

    bool Wanted(int processId) const {
        if (options_.names.empty()) return true;
        std::string name = ExecutableName(processId);
        for (const std::string& wanted : options_.names) {
            if (ExecutableNameMatches(name, wanted)) return true;
        }
        return false;
    }

    // Moves messages from the pipes into the sender: while the target takes
    // them, no more than it has room for, so that a burst waits in the pipes
    // (and the workers behind them) rather than being dropped; while it is
    // away, everything, the sender dropping the oldest. True when anything
    // moved.
    bool ReadPipes() {
        bool moved = false;
        for (auto it = followed_.begin(); it != followed_.end();) {
            Followed& followed = it->second;
            moved = TakeFrames(&followed) || moved;
            if (followed.worker.output >= 0 && followed.pending.size() < kPendingLimit) {
                PipeRead read = ReadFromPipe(followed.worker.output, &followed.pending);
                if (read == PipeRead::kEnd) Reap(it->first, &followed);
                moved = read != PipeRead::kNothing || moved;
                moved = TakeFrames(&followed) || moved;
            }
            bool done = followed.worker.output < 0 && !HoldsFrame(followed);
            it = done ? followed_.erase(it) : std::next(it);
        }
        return moved;
    }

    bool Accepting() const { return sender_.HasRoom() || !sender_.Connected(); }

    static bool HoldsFrame(Followed& followed) {
        std::string copy = followed.pending;
        std::string message;
        return TakeOctetCountedFrame(&copy, &message);
    }

    bool TakeFrames(Followed* followed) {
        bool taken = false;
        std::string message;
        while (Accepting() && TakeOctetCountedFrame(&followed->pending, &message)) {
            Take(message);
            taken = true;
        }
        return taken;
    }

    void Reap(int processId, Followed* followed) {
        int code = ReapWorker(&followed->worker);
        // A process that is only setting up its control block is tried
        // again at the next scan; one without a ring or whose block may not
        // be opened is left alone while it runs.
        if (code != 0 && code != kNoControlBlock) givenUp_.insert(processId);
        if (code != 0 && exitCode_ == 0 && !options_.all) exitCode_ = code < 0 ? kFailed : code;
    }

    void Take(const std::string& message) {
        std::size_t reportLength = sizeof(kOverwrittenReport) - 1;
        if (message.compare(0, reportLength, kOverwrittenReport) == 0) {
            overwritten_ += std::strtoull(message.c_str() + reportLength, nullptr, 10);
            return;
        }
        sender_.Add(message);
    }

    // Until a pipe has something the sender would take, or the sender can
    // make progress.
    void Wait() {
        std::vector<int> pipes;
        if (Accepting()) {
            for (auto& entry : followed_) {
                if (entry.second.worker.output >= 0) pipes.push_back(entry.second.worker.output);
            }
        }
        int wait = sender_.MsUntilProgress();
        if (wait < 0 || wait > kLongestWaitMs) wait = kLongestWaitMs;
        if (wait > 0) WaitForPipes(pipes, wait);
    }

    // The last messages, while the target takes them; what it has not
    // taken after a few seconds is dropped.
    void SendTheRest() {
        Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kLastSendMs);
        sender_.Pump();
        while (!sender_.Empty() && Clock::now() < deadline) {
            int wait = sender_.MsUntilProgress();
            if (wait > 0) SleepMs(wait < kLongestWaitMs ? wait : kLongestWaitMs);
            sender_.Pump();
        }
        sender_.DropQueued();
    }

    void Report() {
        if (sender_.Dropped() == 0 && overwritten_ == 0) return;
        std::string report = "forwarded " + std::to_string(sender_.Sent()) + " records";
        if (sender_.Dropped() != 0) {
            report += "; " + std::to_string(sender_.Dropped()) + " were dropped because the target could not take them";
        }
        if (overwritten_ != 0) {
            report += "; " + std::to_string(overwritten_) + " were overwritten before they were read";
        }
        std::fprintf(stderr, "%s\n", report.c_str());
    }

    const ForwardOptions& options_;
    const volatile std::sig_atomic_t* stop_;
    SyslogOrigin origin_;
    SyslogSender sender_;
    std::map<int, Followed> followed_;
    std::set<int> givenUp_;
    unsigned long long overwritten_ = 0;
    int exitCode_ = 0;
};

}  // namespace

int RunForwarder(const ForwardOptions& options, const volatile std::sig_atomic_t* stop) {
    Forwarder forwarder(options, stop);
    return forwarder.Run();
}

}  // namespace tqlogctl

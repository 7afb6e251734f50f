// One loop follows every forwarded ring, each through a reader of its own,
// and feeds one sender, so the target sees one connection and the drops are
// counted in one place.
#include "shipping/forwarder.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "exit_codes.h"
#include "platform/net.h"
#include "platform/process_info.h"
#include "platform/stop_signals.h"
#include "records/follow.h"
#include "records/process_scan.h"
#include "records/process_select.h"
#include "shipping/syslog_message.h"
#include "shipping/syslog_sender.h"

namespace tqlogctl {

namespace {

using Clock = std::chrono::steady_clock;

// How long the forwarder waits at its end for a target that does not take
// the last messages.
constexpr int kLastSendMs = 5000;
// The longest wait between two looks at the rings.
constexpr int kPollMs = 20;

// The sender as the end of the record pipeline. While the target takes
// messages, no more are read from the rings than it has room for, so that a
// burst waits in the rings rather than being dropped; while it is away,
// everything, the sender dropping the oldest.
class SenderOutput : public RecordOutput {
public:
    explicit SenderOutput(SyslogSender* sender) : sender_(sender) {}
    bool Ready() override { return sender_->HasRoom() || sender_->Failing(); }
    bool Write(const std::string& message) override {
        sender_->Add(message);
        return true;
    }
    bool EndOfBatch() override {
        sender_->Pump();
        return true;
    }

private:
    SyslogSender* sender_;
};

class Forwarder {
public:
    explicit Forwarder(const ForwardOptions& options)
        : options_(options), sender_(options.target, options.buffer), output_(&sender_),
          pipeline_(RecordFilter(), MessageFormat(options.facility), &output_),
          follower_(&pipeline_, FollowSettings(options.all), Hooks()) {}

    int Run() {
        for (int processId : options_.processIds) Follow(processId, options_.fromStart);
        if (options_.all) Scan(options_.fromStart);
        if (follower_.Run() != kOk && exitCode_ == 0) exitCode_ = kFailed;
        SendTheRest();
        Report();
        return exitCode_;
    }

private:
    static RecordFormatter MessageFormat(int facility) {
        SyslogOrigin origin;
        origin.facility = facility;
        origin.hostname = MachineName();
        return [origin](const TQLogRecord& record, const RecordSource& source) {
            SyslogOrigin from = origin;
            from.appName = source.exe;
            from.processId = source.pid;
            return FormatSyslogMessage(record, from);
        };
    }

    static FollowOptions FollowSettings(bool all) {
        FollowOptions settings;
        settings.pollMs = kPollMs;
        settings.keepRunning = all;
        return settings;
    }

    FollowHooks Hooks() {
        FollowHooks hooks;
        hooks.afterRound = [this] {
            if (options_.all && !StopRequested() && scan_.Due()) Scan(true);
            return true;
        };
        hooks.waitLimit = [this] { return sender_.MsUntilProgress(); };
        hooks.onEnd = [this](Ring& ring, RingEnd end) {
            if (end == RingEnd::kUnreadable) Failed(ring.Origin().pid, kFailed, true);
            // Its records are sent: a scan must not take it up again.
            scan_.GiveUp(ring.Origin().pid);
            return std::unique_ptr<Ring>();
        };
        return hooks;
    }

    void Follow(int processId, bool fromStart) {
        std::unique_ptr<Ring> ring;
        int code = OpenProcessId(processId, Needs::kRing, &ring);
        if (code != kOk) {
            // A process that is only setting up its control block is tried
            // again at the next scan.
            Failed(processId, code, code != kNoControlBlock);
            return;
        }
        if (fromStart) {
            ring->Rewind();
        } else {
            ring->SeekToEnd();
        }
        follower_.Add(std::move(ring));
    }

    // A process that cannot be followed: its code is the exit code when it
    // was named. One without a ring, whose block may not be opened or whose
    // region can no longer be read is given up, left alone while it runs.
    void Failed(int processId, int code, bool giveUp) {
        if (giveUp) scan_.GiveUp(processId);
        if (exitCode_ == 0 && !options_.all) exitCode_ = code;
    }

    // Starts following the processes that publish a region and are not
    // followed yet.
    void Scan(bool fromStart) {
        for (int processId : scan_.Candidates(follower_, [this](int pid) { return Wanted(pid); })) {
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

    // The last messages, while the target takes them; what it has not
    // taken after a few seconds is dropped.
    void SendTheRest() {
        Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kLastSendMs);
        sender_.Pump();
        while (!sender_.Empty() && Clock::now() < deadline) {
            int wait = sender_.MsUntilProgress();
            if (wait > 0) SleepMs(wait < kPollMs ? wait : kPollMs);
            sender_.Pump();
        }
        sender_.DropQueued();
    }

    void Report() {
        std::uint64_t overwritten = follower_.Overwritten();
        if (sender_.Dropped() == 0 && overwritten == 0) return;
        std::string report = "forwarded " + std::to_string(sender_.Sent()) + " records";
        if (sender_.Dropped() != 0) {
            report += "; " + std::to_string(sender_.Dropped()) + " were dropped because the target could not take them";
        }
        if (overwritten != 0) {
            report += "; " + std::to_string(overwritten) + " were overwritten before they were read";
        }
        std::fprintf(stderr, "%s\n", report.c_str());
    }

    const ForwardOptions& options_;
    SyslogSender sender_;
    SenderOutput output_;
    RecordPipeline pipeline_;
    Follower follower_;
    ProcessScan scan_;
    int exitCode_ = 0;
};

}  // namespace

int RunForwarder(const ForwardOptions& options) {
    Forwarder forwarder(options);
    return forwarder.Run();
}

}  // namespace tqlogctl

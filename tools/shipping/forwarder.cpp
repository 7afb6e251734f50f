// One loop follows every forwarded ring, each through a reader of its own,
// and feeds one sender, so the target sees one connection and the losses are
// counted in one place.
#include "shipping/forwarder.h"

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>

#include "exit_codes.h"
#include "platform/files.h"
#include "platform/net.h"
#include "platform/process_info.h"
#include "platform/stop_signals.h"
#include "records/cursor.h"
#include "records/follow.h"
#include "records/process_scan.h"
#include "records/process_select.h"
#include "shipping/region_catcher.h"
#include "shipping/resume_state.h"
#include "shipping/syslog_message.h"
#include "shipping/syslog_sender.h"
#include "shm/region_lookup.h"

namespace tqlogctl {

namespace {

using Clock = std::chrono::steady_clock;

// How long the forwarder waits at its end for a target that does not take
// the last messages.
constexpr int kLastSendMs = 5000;
// The longest wait between two looks at the rings.
constexpr int kPollMs = 20;
// The resume points are saved after every round, and after this many
// deliveries within one.
constexpr unsigned kSaveEvery = 256;

// The sender as the end of the record pipeline. While the target takes
// messages, no more are read from the rings than it has room for, so that a
// burst waits in the rings rather than being dropped; while it is away,
// everything, the sender dropping the oldest.
class SenderOutput : public RecordOutput {
public:
    SenderOutput(SyslogSender* sender, Outgoing* formatted) : sender_(sender), formatted_(formatted) {}
    bool Ready() override { return sender_->HasRoom() || sender_->Failing(); }
    bool Write(const std::string& message) override {
        formatted_->message = message;
        sender_->Add(std::move(*formatted_));
        return true;
    }
    bool EndOfBatch() override {
        sender_->Pump();
        return true;
    }

private:
    SyslogSender* sender_;
    // The record the message was formatted from (set by the formatter).
    Outgoing* formatted_;
};

class Forwarder {
public:
    explicit Forwarder(const ForwardOptions& options)
        : options_(options), sender_(options.target, options.tls, options.buffer), output_(&sender_, &formatted_),
          pipeline_(RecordFilter(), MessageFormat(options.facility), &output_),
          follower_(&pipeline_, FollowSettings(options.all), Hooks()) {}

    int Run() {
        std::string error;
        if (!sender_.Check(&error)) {
            std::fprintf(stderr, "tqlogctl forward: %s: %s\n", options_.target.text.c_str(), error.c_str());
            return kUsage;
        }
        if (!LoadState()) return kUsage;
        sender_.OnDelivered([this](const Outgoing& message) {
            if (options_.statePath.empty()) return;
            state_.Set(message.cursor);
            // Also within a long round: a forwarder that is killed sends again
            // only what was delivered since the last save.
            if (++deliveredSinceSave_ >= kSaveEvery) SaveState();
        });
        // Without a watch, the regular scan alone finds new processes.
        if (options_.all) catcher_.Start();
        for (int processId : options_.processIds) Follow(processId, options_.fromStart);
        if (options_.all) Scan(options_.fromStart);
        if (follower_.Run() != kOk && exitCode_ == 0) exitCode_ = kFailed;
        SendTheRest();
        SaveState();
        if (Report() && exitCode_ == 0) exitCode_ = kFailed;
        return exitCode_;
    }

private:
    RecordFormatter MessageFormat(int facility) {
        SyslogOrigin origin;
        origin.facility = facility;
        origin.hostname = MachineName();
        return [this, origin](const TQLogRecord& record, const RecordSource& source) {
            SyslogOrigin from = origin;
            from.appName = source.exe;
            from.processId = source.pid;
            formatted_.pid = source.pid;
            formatted_.cursor = MakeCursor(record, source);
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
            if (options_.all && !StopRequested()) {
                TakeCaught();
                if (scan_.Due()) Scan(true);
            }
            SaveState();
            return true;
        };
        hooks.waitLimit = [this] { return sender_.MsUntilProgress(); };
        hooks.onEnd = [this](Ring& ring, RingEnd end) {
            if (end == RingEnd::kUnreadable) Failed(ring.Origin().pid, kFailed, true);
            // Its records are sent: a scan must not take it up again.
            scan_.GiveUp(ring.Origin().pid);
            done_.insert(RunOf(ring));
            return std::unique_ptr<Ring>();
        };
        return hooks;
    }

    // The rings the catcher attached to: sent from their first record,
    // unless a resume point says otherwise.
    void TakeCaught() {
        for (std::unique_ptr<Ring>& ring : catcher_.Take()) {
            if (follower_.Follows(ring->Origin().pid) || done_.count(RunOf(*ring)) != 0) continue;
            Place(*ring, true);
            follower_.Add(std::move(ring));
        }
    }

    // Whether this run goes on from an earlier one's resume points.
    bool Resuming() const { return !options_.statePath.empty() && restarted_; }

    static std::pair<int, unsigned> RunOf(Ring& ring) { return {ring.Origin().pid, ring.Origin().regionStart}; }

    bool LoadState() {
        if (options_.statePath.empty()) return true;
        std::string error;
        if (!state_.Load(options_.statePath, &error)) {
            std::fprintf(stderr, "tqlogctl forward: %s\n", error.c_str());
            return false;
        }
        restarted_ = state_.Existed();
        // Written at once: a path that cannot be written is told before
        // anything is sent.
        state_.MarkChanged();
        if (!state_.Save(&error)) {
            std::fprintf(stderr, "tqlogctl forward: %s\n", error.c_str());
            return false;
        }
        return true;
    }

    void SaveState() {
        if (options_.statePath.empty() || stateFailed_) return;
        deliveredSinceSave_ = 0;
        std::string error;
        if (!state_.Save(&error)) {
            std::fprintf(stderr, "tqlogctl forward: %s\n", error.c_str());
            stateFailed_ = true;
            exitCode_ = kFailed;
        }
    }

    void Follow(int processId, bool fromStart) {
        std::unique_ptr<Ring> ring;
        int code = options_.all ? TryOpenRing(processId, &ring) : OpenProcessId(processId, Needs::kRing, &ring);
        if (code != kOk) {
            // A process that is only setting up its control block is tried
            // again at the next scan.
            Failed(processId, code, code != kNoControlBlock);
            return;
        }
        if (done_.count(RunOf(*ring)) != 0) return;
        Place(*ring, fromStart);
        follower_.Add(std::move(ring));
    }

    // Where forwarding starts in a ring: after its resume point, else at its
    // oldest record (fromStart, or a process that was not there at the last
    // run's save), else at its end.
    void Place(Ring& ring, bool fromStart) {
        unsigned lost = 0;
        const Cursor* cursor = state_.Find(ring.Origin().pid, ring.Origin().regionStart);
        if (cursor != nullptr && ring.SeekAfter(*cursor, &lost)) {
            if (lost != 0) {
                std::fprintf(stderr, "tqlogctl forward: process %d: %u records after the resume point were "
                                     "overwritten before the forwarder came back\n",
                             ring.Origin().pid, lost);
            }
        } else if (fromStart || Resuming()) {
            ring.Rewind();
        } else {
            ring.SeekToEnd();
        }
    }

    // A process that cannot be followed: its code is the exit code when it
    // was named. One without a ring, whose block may not be opened or whose
    // region can no longer be read is given up, left alone while it runs.
    void Failed(int processId, int code, bool giveUp) {
        if (giveUp) scan_.GiveUp(processId);
        if (exitCode_ == 0 && !options_.all) exitCode_ = code;
    }

    // Starts following the processes that publish a region and are not
    // followed yet, and the rings that hosts which ended before the
    // forwarder came to them left behind.
    void Scan(bool fromStart) {
        for (int processId : scan_.Candidates(follower_, [this](int pid) { return Wanted(pid); })) {
            Follow(processId, fromStart);
        }
        for (const tqlog::EndedRegion& region : tqlog::EndedRegions()) {
            const int pid = static_cast<int>(region.processId);
            if (follower_.Follows(pid) || endedSeen_.count(region.objectName + "@" + std::to_string(pid)) != 0) {
                continue;
            }
            endedSeen_.insert(region.objectName + "@" + std::to_string(pid));
            // Those present at the start are old news, unless asked for.
            if (!firstScanDone_ && !fromStart && !Resuming()) continue;
            if (options_.names.empty()) Follow(pid, true);
        }
        firstScanDone_ = true;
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
        sender_.Finish();
    }

    // Per process what was lost, then the summary; whether anything was.
    bool Report() {
        std::map<int, std::uint64_t> overwritten = follower_.OverwrittenByProcess();
        std::set<int> losers;
        for (const auto& entry : overwritten) losers.insert(entry.first);
        for (const auto& entry : sender_.DroppedByProcess()) losers.insert(entry.first);
        for (int pid : losers) {
            const std::uint64_t dropped = Count(sender_.DroppedByProcess(), pid);
            const std::uint64_t lost = overwritten[pid] + dropped;
            std::fprintf(stderr, "tqlogctl forward: process %d: %llu records lost (%llu dropped, %llu overwritten)\n",
                         pid, static_cast<unsigned long long>(lost), static_cast<unsigned long long>(dropped),
                         static_cast<unsigned long long>(overwritten[pid]));
        }
        std::uint64_t overwrittenTotal = follower_.Overwritten();
        std::string report = "forwarded " + std::to_string(sender_.Sent()) + " records";
        if (sender_.Dropped() != 0) {
            report += "; " + std::to_string(sender_.Dropped()) + " were dropped because the target could not take them";
        }
        if (overwrittenTotal != 0) {
            report += "; " + std::to_string(overwrittenTotal) + " were overwritten before they were read";
        }
        if (sender_.Unconfirmed() != 0) {
            report += "; " + std::to_string(sender_.Unconfirmed()) +
                      " went out without the receiver's confirmation before it went away and may be lost";
        }
        std::fprintf(stderr, "tqlogctl forward: %s\n", report.c_str());
        return sender_.Dropped() != 0 || overwrittenTotal != 0 || sender_.Unconfirmed() != 0;
    }

    static std::uint64_t Count(const std::map<int, std::uint64_t>& counts, int pid) {
        auto found = counts.find(pid);
        return found == counts.end() ? 0 : found->second;
    }

    const ForwardOptions& options_;
    Outgoing formatted_;
    SyslogSender sender_;
    SenderOutput output_;
    RecordPipeline pipeline_;
    Follower follower_;
    ProcessScan scan_;
    RegionCatcher catcher_{[this](int pid) { return Wanted(pid); }};
    bool firstScanDone_ = false;
    std::set<std::pair<int, unsigned>> done_;
    std::set<std::string> endedSeen_;
    ResumeState state_;
    bool restarted_ = false;
    bool stateFailed_ = false;
    unsigned deliveredSinceSave_ = 0;
    int exitCode_ = 0;
};

}  // namespace

int RunForwarder(const ForwardOptions& options) {
    Forwarder forwarder(options);
    return forwarder.Run();
}

}  // namespace tqlogctl

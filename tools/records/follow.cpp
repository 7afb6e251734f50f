#include "records/follow.h"

#include <cstdio>

#include "exit_codes.h"
#include "platform/process_info.h"
#include "platform/stop_signals.h"

namespace tqlogctl {

namespace {

// A record the reader refuses is looked at again after this pause: once the
// writer has moved on, the reader leaves it by itself (for the oldest one
// kept).
constexpr int kRetryRefusedMs = 5;
// With mergeByTime, the most records one round takes from one ring: a full
// ring read at once would be held in memory whole. The next round comes
// without a wait.
constexpr std::size_t kMergeBatch = 4096;

}  // namespace

ReadEnd ReadToEnd(Ring& ring, const std::function<bool(const TQLogRecord& record)>& take) {
    TQLogRecord record;
    for (;;) {
        int result = ring.Read(&record);
        if (result == 0) return ReadEnd::kEnd;
        if (result < 0) return ReadEnd::kDamaged;
        if (!take(record)) return ReadEnd::kStopped;
    }
}

void ReportSkips(Ring& ring) {
    unsigned skipped = ring.TakeNewSkips();
    if (skipped == 0) return;
    std::fflush(stdout);
    std::fprintf(stderr, "tqlogctl: %u records were overwritten before they could be read\n", skipped);
}

Follower::Follower(RecordPipeline* pipeline, const FollowOptions& options, FollowHooks hooks)
    : pipeline_(pipeline), options_(options), hooks_(std::move(hooks)) {}

void Follower::Add(std::unique_ptr<Ring> ring) {
    rings_.push_back(Followed{std::move(ring), 0, {}});
}

bool Follower::Follows(int pid) const {
    for (const Followed& followed : rings_) {
        if (followed.ring->Origin().pid == pid) return true;
    }
    return false;
}

std::uint64_t Follower::Overwritten() const {
    std::uint64_t total = overwrittenOfEnded_;
    for (const Followed& followed : rings_) total += followed.ring->Skipped();
    return total;
}

std::map<int, std::uint64_t> Follower::OverwrittenByProcess() const {
    std::map<int, std::uint64_t> counts = overwrittenOfEndedBy_;
    for (const Followed& followed : rings_) {
        if (followed.ring->Skipped() != 0) counts[followed.ring->Origin().pid] += followed.ring->Skipped();
    }
    return counts;
}

Follower::Drained Follower::Drain(Followed* followed) {
    Ring& ring = *followed->ring;
    TQLogRecord record;
    for (;;) {
        if (!pipeline_->Ready()) return Drained::kHeld;
        int result = ring.Read(&record);
        if (result == 0) {
            followed->refusedInARow = 0;
            return Drained::kEnd;
        }
        if (result < 0) {
            if (++followed->refusedInARow == 1) {
                SleepMs(kRetryRefusedMs);
                continue;
            }
            return Recover(followed);
        }
        followed->refusedInARow = 0;
        if (!options_.mergeByTime) {
            if (!pipeline_->Take(record, ring.Origin())) return Drained::kFailed;
            continue;
        }
        if (pipeline_->Matches(record)) followed->batch.push_back(SourcedRecord{record, ring.Origin()});
        if (followed->batch.size() >= kMergeBatch) return Drained::kMore;
    }
}

bool Follower::WriteMerged() {
    if (!options_.mergeByTime) return true;
    std::vector<std::vector<SourcedRecord>> runs;
    for (Followed& followed : rings_) {
        if (!followed.batch.empty()) runs.push_back(std::move(followed.batch));
        followed.batch.clear();
    }
    for (const SourcedRecord& each : MergeByTime(std::move(runs))) {
        if (!pipeline_->Write(each.record, each.source)) return false;
    }
    return true;
}

Follower::Drained Follower::Recover(Followed* followed) {
    Ring& ring = *followed->ring;
    followed->refusedInARow = 0;
    // A reader of its own attaching afresh tells a damaged record from a
    // region that can no longer be read at all, without this ring letting
    // go of the region.
    std::unique_ptr<Ring> probe = Ring::Create();
    if (probe == nullptr || !probe->Attach(ring.Origin().pid)) {
        std::fprintf(stderr, "tqlogctl: the region of process %d can no longer be read\n", ring.Origin().pid);
        return Drained::kUnreadable;
    }
    // Going back to the oldest record would hand on again what was handed
    // on before; reading goes on behind the newest.
    std::fprintf(stderr, "tqlogctl: the ring of process %d holds a damaged record; going on with the newest\n",
                 ring.Origin().pid);
    ring.SeekToEnd();
    return Drained::kEnd;
}

int Follower::Run() {
    for (;;) {
        const bool stopping = StopRequested();
        bool more = false;
        for (std::size_t i = 0; i < rings_.size();) {
            Followed& followed = rings_[i];
            // The end is seen before the last look at the ring: whatever the
            // process wrote before it ended is read then.
            const bool ended = followed.ring->ProcessEnded(0);
            Drained drained = Drain(&followed);
            if (drained == Drained::kFailed) return kFailed;
            more = more || drained == Drained::kMore;
            if (options_.reportSkips) ReportSkips(*followed.ring);
            bool done = drained == Drained::kUnreadable || ((ended || stopping) && drained == Drained::kEnd);
            if (!done) {
                ++i;
                continue;
            }
            overwrittenOfEnded_ += followed.ring->Skipped();
            if (followed.ring->Skipped() != 0) {
                overwrittenOfEndedBy_[followed.ring->Origin().pid] += followed.ring->Skipped();
            }
            std::unique_ptr<Ring> next;
            if (hooks_.onEnd && !(stopping && drained == Drained::kEnd && !ended)) {
                // What was read is out before the hook speaks of the end.
                if (!WriteMerged() || !pipeline_->EndOfBatch()) return kFailed;
                next = hooks_.onEnd(*followed.ring, drained == Drained::kUnreadable ? RingEnd::kUnreadable
                                                                                  : RingEnd::kProcessEnded);
            }
            if (!WriteMerged()) return kFailed;
            if (next != nullptr) {
                followed = Followed{std::move(next), 0, {}};
            } else {
                rings_.erase(rings_.begin() + static_cast<std::ptrdiff_t>(i));
            }
        }
        if (!WriteMerged() || !pipeline_->EndOfBatch()) return kFailed;
        if (hooks_.afterRound && !hooks_.afterRound()) return kFailed;
        if (rings_.empty() && (stopping || !options_.keepRunning)) return kOk;
        if (!more) Wait();
    }
}

void Follower::Wait() {
    int wait = options_.pollMs;
    if (hooks_.waitLimit) {
        int limit = hooks_.waitLimit();
        if (limit >= 0 && limit < wait) wait = limit;
    }
    if (wait <= 0) return;
    // One ring: its process's end cuts the wait short.
    if (rings_.size() == 1) {
        rings_.front().ring->ProcessEnded(wait);
    } else {
        SleepMs(wait);
    }
}

}  // namespace tqlogctl

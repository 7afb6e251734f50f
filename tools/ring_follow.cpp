#include "ring_follow.h"

#include <cstdio>

#include "ctl_platform.h"
#include "record_platform.h"

namespace tqlogctl {

namespace {

// How long the walk waits for new records (or the end of the process)
// before it looks at the ring again.
constexpr int kPollMs = 20;
// A record the reader refuses is looked at again after this pause: once the
// writer has moved on, the reader leaves it by itself.
constexpr int kRetryMs = 5;

enum class Walk { kEnd, kRefused };

class Follower {
public:
    explicit Follower(const std::function<bool(const TQLogRecord&)>& take) : take_(take) {}

    // Hands on the records from the cursor to the end of the data.
    Walk TakeAvailable() {
        for (;;) {
            TQLogRecord record;
            int result = getTQLOGReaderRecord(&record);
            if (result == 0) return Walk::kEnd;
            if (result < 0) {
                if (!Recover()) return Walk::kEnd;
                continue;
            }
            refusedInARow_ = 0;
            if (!take_(record)) return Walk::kRefused;
        }
    }

private:
    // A record the reader refuses: once more after a pause (by then the
    // reader has left it if the writer moved on), then the walk goes on
    // behind the newest record. Going back to the oldest one would hand on
    // again what was handed on before. False when the walk should wait for
    // new records.
    bool Recover() {
        if (++refusedInARow_ == 1) {
            SleepMs(kRetryMs);
            return true;
        }
        std::fprintf(stderr, "tqlogctl: the ring holds a damaged record; going on with the newest\n");
        getTQLOGReader()->SeekToEnd();
        refusedInARow_ = 0;
        return false;
    }

    const std::function<bool(const TQLogRecord&)>& take_;
    int refusedInARow_ = 0;
};

// Lets go of the attached region, so that the region of a process that has
// ended goes with its last holder: attaching to this process, which
// publishes none, detaches the reader first.
void ReleaseRegion() {
    getTQLOGReader()->Attach(0);
}

}  // namespace

FollowResult FollowRing(int processId, const volatile std::sig_atomic_t* stop,
                        const std::function<bool(const TQLogRecord&)>& take) {
    ProcessWatch watch;
    watch.Open(processId);
    Follower follower(take);
    FollowResult result;
    for (;;) {
        // The end is seen before the last look at the ring: whatever the
        // process wrote before it ended is read then.
        bool ended = watch.WaitForEnd(0) || (stop != nullptr && *stop != 0);
        if (follower.TakeAvailable() == Walk::kRefused) return result;
        if (ended) break;
        watch.WaitForEnd(kPollMs);
    }
    result.completed = true;
    result.overwritten = getTQLOGReaderSkipped();
    ReleaseRegion();
    return result;
}

}  // namespace tqlogctl

// Reading rings: once to the end of their data, or following them while
// their processes write, for every command that prints, stores or forwards
// records. One follower serves one ring (tail -f, record) or any number of
// them in one loop (forward), each through a reader of its own.
#ifndef TQLOGCTL_RECORDS_FOLLOW_H
#define TQLOGCTL_RECORDS_FOLLOW_H

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "records/merge.h"
#include "records/pipeline.h"
#include "records/ring.h"

namespace tqlogctl {

enum class ReadEnd {
    kEnd,      // the end of the data
    kDamaged,  // a record the reader refuses
    kStopped   // take said stop
};

// Reads from the ring's cursor to the end of the data, handing each record
// to take (false stops the reading).
ReadEnd ReadToEnd(Ring& ring, const std::function<bool(const TQLogRecord& record)>& take);

// Counts on standard error the records the ring has passed over since the
// last report (the writer overwrote them before they could be read).
void ReportSkips(Ring& ring);

struct FollowOptions {
    // The longest wait for new records between two looks at the rings.
    int pollMs = 100;
    // Counts overwritten records on standard error as they happen.
    bool reportSkips = false;
    // Goes on with no ring left, until a stop is asked for: rings are added
    // by afterRound (forward --all, tail -f --all).
    bool keepRunning = false;
    // Merges the records of one round over the rings by their times
    // (merge.h) before they go out; otherwise each ring's go out as read.
    bool mergeByTime = false;
};

// Why the follower lets go of a ring.
enum class RingEnd {
    kProcessEnded,  // its process has ended; its last records were read
    kUnreadable     // its region can no longer be read (its object was cut short)
};

struct FollowHooks {
    // After every round over the rings; false ends the following (kFailed).
    std::function<bool()> afterRound;
    // The longest the next wait may be, in milliseconds (below 0: pollMs).
    std::function<int()> waitLimit;
    // A ring the follower lets go of: the ring to go on with instead (tail -F
    // follows the next process of the name), or null.
    std::function<std::unique_ptr<Ring>(Ring& ring, RingEnd end)> onEnd;
};

class Follower {
public:
    // pipeline must outlive the follower.
    Follower(RecordPipeline* pipeline, const FollowOptions& options, FollowHooks hooks);

    // Follows the ring from its cursor on.
    void Add(std::unique_ptr<Ring> ring);
    bool Follows(int pid) const;

    // Hands every record from the rings' cursors to the pipeline, then each
    // new one as it arrives, while the pipeline is ready for more. A ring is
    // let go of once its process has ended and its last records are read
    // (the ring holds the region meanwhile, so it outlives its process). Ends
    // when no ring is left (unless keepRunning), or, once a stop was asked
    // for (stop_signals.h), after the records that are there. Returns kOk,
    // or kFailed when the pipeline or afterRound failed.
    int Run();

    // The records the writers overwrote before they could be read, over every
    // ring this follower has let go of or still holds.
    std::uint64_t Overwritten() const;
    // The same by process id.
    std::map<int, std::uint64_t> OverwrittenByProcess() const;

private:
    enum class Drained { kEnd, kHeld, kMore, kUnreadable, kFailed };
    struct Followed {
        std::unique_ptr<Ring> ring;
        int refusedInARow = 0;
        // mergeByTime: the records of this round that passed the filter.
        std::vector<SourcedRecord> batch;
    };

    // Writes the records the rings gave this round, merged by time; false
    // when the pipeline failed.
    bool WriteMerged();
    Drained Drain(Followed* followed);
    // A record still refused after a pause: the region may have been cut
    // short, or holds a damaged record that the reader does not leave.
    Drained Recover(Followed* followed);
    void Wait();

    RecordPipeline* pipeline_;
    FollowOptions options_;
    FollowHooks hooks_;
    std::vector<Followed> rings_;
    std::uint64_t overwrittenOfEnded_ = 0;
    std::map<int, std::uint64_t> overwrittenOfEndedBy_;
};

}  // namespace tqlogctl

#endif

// Following the ring the reader is attached to, record by record, until the
// process that writes it ends or the caller is interrupted. The walk that
// record and forward share.
#ifndef TQLOGCTL_RING_FOLLOW_H
#define TQLOGCTL_RING_FOLLOW_H

#include <csignal>
#include <functional>

#include "tqlog.h"

namespace tqlogctl {

struct FollowResult {
    bool completed = false;      // false when take refused a record
    unsigned int overwritten = 0;  // records the writer overwrote before they were read
};

// Hands every record from the reader's cursor to take, then each new record
// as it arrives. Once processId has ended (normally or not) the records it
// left in the ring are handed on and the walk ends; so it does when stop
// becomes non-zero, after the records that are there. The reader holds the
// region meanwhile, so it outlives its process, and lets go of it at the
// end. take returns false to end the walk at once.
FollowResult FollowRing(int processId, const volatile std::sig_atomic_t* stop,
                        const std::function<bool(const TQLogRecord&)>& take);

}  // namespace tqlogctl

#endif

// Reading the records of the attached ring, once or following it, for the
// commands that print, store or forward them.
#ifndef TQLOGCTL_RECORD_STREAM_H
#define TQLOGCTL_RECORD_STREAM_H

#include <functional>
#include <string>

#include "record_format.h"
#include "tqlog.h"

namespace tqlogctl {

// Takes one record; false stops the reading (the output failed).
using RecordSink = std::function<bool(const TQLogRecord& record, const RecordSource& source)>;

enum class StreamEnd {
    kEnd,      // the end of the data
    kDamaged,  // a record the reader refuses
    kStopped   // the sink said stop
};

// Reads from the cursor of the process's reader to the end of the data.
StreamEnd ReadAvailable(const RecordSink& sink, const RecordSource& source);

// Counts on standard error the records the reader has passed over since
// *reported (the writer overwrote them before they could be read) and
// moves *reported on. Reset *reported to 0 after each attach.
void ReportSkipped(unsigned* reported);

// From now on SIGINT and SIGTERM end a following loop (after the batch in
// hand) instead of the process.
void StopOnInterrupt();
bool Interrupted();

struct FollowSettings {
    // Keep following when the process ends: wait for the next publishing
    // process with the same executable name and go on with its records
    // from its oldest one.
    bool sameName = false;
    // Called after every batch, e.g. to flush; false stops the following.
    std::function<bool()> afterBatch;
};

// Follows the attached ring of source.pid from the reader's cursor until
// interrupted, the sink stops, or the process (and, with sameName, its
// successors) ends. Returns kOk, or kFailed when the sink or afterBatch
// stopped it.
int FollowRecords(const RecordSource& source, const FollowSettings& settings, const RecordSink& sink);

// Waits until a publishing process of that executable name
// other than exceptPid runs and keeps a ring, attaches to it and returns its
// pid; 0 when interrupted.
int WaitForProcessNamed(const std::string& name, int exceptPid);

}  // namespace tqlogctl

#endif

// Records of several rings in one stream: each ring's records are in the
// order it wrote them, and the streams are merged by their times, as
// journalctl merges its journals.
#ifndef TQLOGCTL_RECORDS_MERGE_H
#define TQLOGCTL_RECORDS_MERGE_H

#include <vector>

#include "records/record_format.h"
#include "tqlog.h"

namespace tqlogctl {

// A record with the ring it came from.
struct SourcedRecord {
    TQLogRecord record;
    RecordSource source;
};

// Merges runs (one per ring, each in its ring's order) into one: the
// earliest head goes first, the run given first on equal times. The order
// within a run is kept even where its times go back (a clock set back).
std::vector<SourcedRecord> MergeByTime(std::vector<std::vector<SourcedRecord>> runs);

}  // namespace tqlogctl

#endif

// One process's region as the tool reads it: a reader handle of its own
// (so that one tool process can hold any number of regions at once), the
// process it is attached to, and a watch on that process's end.
#ifndef TQLOGCTL_RECORDS_RING_H
#define TQLOGCTL_RECORDS_RING_H

#include <memory>
#include <string>

#include "platform/process_watch.h"
#include "records/record_format.h"
#include "tqlog.h"

namespace tqlogctl {

struct Cursor;

class Ring {
public:
    // A ring with a reader of its own; null when the library gives none.
    static std::unique_ptr<Ring> Create();
    ~Ring();
    Ring(const Ring&) = delete;
    Ring& operator=(const Ring&) = delete;

    // Attaches the reader to the region of pid and starts watching pid.
    bool Attach(int pid);
    ITQLOGReader* Reader() const { return reader_; }
    // Where the records come from; exe is empty until SetExecutable.
    const RecordSource& Origin() const { return origin_; }
    void SetExecutable(const std::string& exe) { origin_.exe = exe; }

    // The reader's Rewind and SeekToEnd.
    void Rewind();
    void SeekToEnd();
    // The reader's getTQLOGReaderRecord, Info and Skipped on this ring; a
    // record read sets Origin().sameTimeIndex.
    int Read(TQLogRecord* record);
    bool Info(TQLogRegionInfo* info);
    unsigned Skipped();
    // The records passed over since the last call (or the attach): the writer
    // overwrote them before they could be read.
    unsigned TakeNewSkips();

    // The cursor (cursor.h) of the last record read; empty before the first.
    std::string LastCursor() const;
    // Places the reader behind the record of a cursor of this run of the
    // process (by its number; a cursor without one by its time): true with
    // *lost the records after it that the writer overwrote already (counted
    // in Skipped too). False for a cursor of another ring, or one the reader
    // cannot place: the reader is then where it was.
    bool SeekAfter(const Cursor& cursor, unsigned* lost);

    // Whether the process has ended; waits at most milliseconds for it.
    bool ProcessEnded(int milliseconds) { return watch_.WaitForEnd(milliseconds); }

private:
    explicit Ring(ITQLOGReader* reader) : reader_(reader) {}

    ITQLOGReader* reader_;
    RecordSource origin_;
    ProcessWatch watch_;
    unsigned reportedSkips_ = 0;
    // The time of the last record read (milliseconds since 1970), or ~0
    // after a placement of the cursor.
    unsigned long long lastMs_ = ~0ull;
    bool readAny_ = false;
};

}  // namespace tqlogctl

#endif

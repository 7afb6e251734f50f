// Cursors: a text that names one record so that a later run of the tool
// can go on after it (--after-cursor, the state files of record and
// forward), as journalctl's do. A cursor names a record by its process, the
// run of that process (the time its control block was written), its number
// in the ring (q, the reader's sequence), and for the records of other rings
// its time to the millisecond and how many records of that same millisecond
// the ring held before it. Cursors written before the ring numbered its
// records have no q and are still taken. The form is the tool's own
// business: callers keep it as opaque text.
#ifndef TQLOGCTL_RECORDS_CURSOR_H
#define TQLOGCTL_RECORDS_CURSOR_H

#include <cstdint>
#include <string>

#include "records/record_format.h"
#include "tqlog.h"

namespace tqlogctl {

struct Cursor {
    int pid = 0;
    unsigned regionStart = 0;
    std::int64_t ms = 0;  // since 1970
    unsigned sameTimeIndex = 0;
    bool hasSequence = false;
    unsigned sequence = 0;  // modulo 2^31
};

// Whether the ring numbers a is after b (numbers go round modulo 2^31; a
// reader lags at most 2^30 behind).
bool SequenceAfter(unsigned a, unsigned b);

// The cursor of a record as read from its ring (source as the ring set it).
std::string MakeCursor(const TQLogRecord& record, const RecordSource& source);
std::string MakeCursor(std::int64_t ms, const RecordSource& source);
// False for a text that is no cursor of this tool.
bool ParseCursor(const std::string& text, Cursor* cursor);
// Whether a record comes after the cursor's: later in the same run of the
// same process (by its number when both have one); from any other ring, not
// earlier (a record of the same millisecond is shown again rather than
// lost).
bool SameRun(const Cursor& cursor, const RecordSource& source);
bool ComesAfter(const Cursor& cursor, const TQLogRecord& record, const RecordSource& source);

}  // namespace tqlogctl

#endif

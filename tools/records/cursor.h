// Cursors: a text that names one record so that a later run of the tool
// can go on after it (--after-cursor), as journalctl's do. The ring's records
// carry no sequence number through the reader, so a cursor names a record by
// its process, the run of that process (the time its control block was
// written), its time to the millisecond and how many records of that same
// millisecond the ring held before it. The form is the tool's own business:
// callers keep it as opaque text.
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
};

// The cursor of a record as read from its ring (source as the ring set it).
std::string MakeCursor(const TQLogRecord& record, const RecordSource& source);
// False for a text that is no cursor of this tool.
bool ParseCursor(const std::string& text, Cursor* cursor);
// Whether a record comes after the cursor's: later in the same run of the
// same process; from any other ring, not earlier (a record of the same
// millisecond is shown again rather than lost).
bool ComesAfter(const Cursor& cursor, const TQLogRecord& record, const RecordSource& source);

}  // namespace tqlogctl

#endif

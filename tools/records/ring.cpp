#include "records/ring.h"

#include "records/cursor.h"

namespace tqlogctl {

std::unique_ptr<Ring> Ring::Create() {
    ITQLOGReader* reader = getTQLOGReaderNew();
    if (reader == nullptr) return nullptr;
    return std::unique_ptr<Ring>(new Ring(reader));
}

Ring::~Ring() {
    // Lets go of the region: the region of a process that has ended goes
    // with its last holder.
    releaseTQLOGReader(reader_);
}

bool Ring::Attach(int pid) {
    if (!reader_->Attach(pid)) return false;
    origin_.pid = pid;
    TQLogRegionInfo info{};
    origin_.regionStart = Info(&info) ? info.startTime : 0;
    reportedSkips_ = 0;
    lastMs_ = ~0ull;
    watch_.Open(pid);
    return true;
}

void Ring::Rewind() {
    reader_->Rewind();
    lastMs_ = ~0ull;
}

void Ring::SeekToEnd() {
    reader_->SeekToEnd();
    lastMs_ = ~0ull;
}

int Ring::Read(TQLogRecord* record) {
    int result = getTQLOGReaderRecordOf(reader_, record);
    if (result > 0) {
        const unsigned long long ms = record->timeSec * 1000ull + record->timeMs % 1000;
        origin_.sameTimeIndex = ms == lastMs_ ? origin_.sameTimeIndex + 1 : 0;
        lastMs_ = ms;
        // The reader stands on the next record: the one read is the one before.
        origin_.hasSequence = true;
        origin_.sequence = (getTQLOGReaderSequenceOf(reader_) - 1u) & 0x7FFFFFFFu;
        readAny_ = true;
    }
    return result;
}

bool Ring::Info(TQLogRegionInfo* info) {
    return getTQLOGReaderInfoOf(reader_, info) == 0;
}

unsigned Ring::Skipped() {
    return getTQLOGReaderSkippedOf(reader_);
}

std::string Ring::LastCursor() const {
    return readAny_ ? MakeCursor(static_cast<std::int64_t>(lastMs_), origin_) : std::string();
}

bool Ring::SeekAfter(const Cursor& cursor, unsigned* lost) {
    *lost = 0;
    if (!SameRun(cursor, origin_)) return false;
    if (cursor.hasSequence) {
        // A writer that outruns a bounded try is tried a few times more.
        for (int attempt = 0; attempt < 16; ++attempt) {
            int placed = seekTQLOGReaderSequenceOf(reader_, (cursor.sequence + 1u) & 0x7FFFFFFFu, lost);
            if (placed == -3) continue;
            if (placed < 0) return false;
            lastMs_ = ~0ull;
            return true;
        }
        return false;
    }
    // An older cursor: the records up to its own are read past.
    Rewind();
    const unsigned before = Skipped();
    TQLogRecord record;
    for (;;) {
        int result = Read(&record);
        if (result <= 0) break;
        if (ComesAfter(cursor, record, origin_)) {
            // This one is after the cursor: read it again next.
            if (seekTQLOGReaderSequenceOf(reader_, origin_.sequence, lost) < 0) return false;
            break;
        }
    }
    *lost = Skipped() - before;
    lastMs_ = ~0ull;
    return true;
}

unsigned Ring::TakeNewSkips() {
    unsigned skipped = Skipped();
    unsigned fresh = skipped - reportedSkips_;
    reportedSkips_ = skipped;
    return fresh;
}

}  // namespace tqlogctl

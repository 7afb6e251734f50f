#include "ring/ring_cursor.h"

#include "util/shared_access.h"

namespace tqlog {

namespace {

constexpr std::int32_t kInvalidCursor = -1;
// A writer keeps the drop sequence odd for two stores. Unpreempted, a few
// looks see it even again; one that stays odd longer is preempted there (or
// dead, or hostile), and the placement waits for the next call.
constexpr int kSequenceLooks = 8;
// Walks from the oldest record that the writer laps before the placement
// waits for the next call.
constexpr int kWalkRestarts = 4;

}  // namespace

void RingCursor::Start(SHMLOGHEAD* control, const unsigned char* ring, std::int32_t ringSize,
                       const ExistingRegion* region) {
    Stop();
    control_ = control;
    ring_ = ring;
    size_ = ringSize;
    region_ = region;
    BeginCall();
    Place(Placement::kStart);
}

void RingCursor::Stop() {
    *this = RingCursor();
}

void RingCursor::BeginCall() {
    tries_ = 0;
}

bool RingCursor::MayTry() const {
    return tries_ < kMaxReaderTries;
}

RingRead RingCursor::CopyAtCursor(RingRecordCopy* record) {
    ++tries_;
    return ReadRingRecord(ring_, size_, cursor_, record);
}

bool RingCursor::LookAtOldest(std::int32_t* position, std::uint32_t* recordTimesTwo) {
    ++tries_;
    std::uint32_t before = LoadSharedAcquire(DropSequenceOf(control_));  // [R4a]
    std::int32_t oldest = LoadSharedAcquire(&control_->oldestPos);       // [R4b]
    std::uint32_t after = LoadShared(DropSequenceOf(control_));          // [R4c]
    if (before != 0) dropsSeen_ = true;
    // An odd or changing sequence pairs the position with no count for
    // certain; a pair taken anyway could make a record that was never
    // dropped look dropped, or the reverse.
    if (before != after || !DropSequenceIsStable(before)) return false;
    *position = oldest;
    *recordTimesTwo = before;
    return true;
}

void RingCursor::Rewind() {
    if (control_ == nullptr) return;
    BeginCall();
    resyncFrom_ = kNowhere;
    Place(Placement::kOldest);
}

void RingCursor::SeekToEnd() {
    if (control_ == nullptr) return;
    BeginCall();
    resyncFrom_ = kNowhere;
    Place(Placement::kEnd);
}

bool RingCursor::Place(Placement placement) {
    bool placed = true;
    std::int32_t oldest = 0;
    std::uint32_t record2 = 0;
    if (size_ == 0) {
        SetCursor(0, 0);
    } else if (placement == Placement::kEnd) {
        // The write position tells where the end is; the walk tells the
        // number of the record that will be written there.
        placed = WalkFromOldestTo(LoadShared(&control_->writePos));
    } else if (!LoadOldest(&oldest, &record2)) {
        placed = false;
    } else if (placement == Placement::kStart) {
        // Offset 0: after a wrap the record there is not the first one
        // written, and its number is found along the chain.
        if (record2 == 0) {
            SetCursor(0, 0);
        } else {
            placed = WalkFromOldestTo(0);
        }
    } else {
        if (placement == Placement::kSkipToOldest && static_cast<std::int32_t>(record2 - record2_) > 0) {
            skipped_ += (record2 - record2_) / 2u;
        }
        SetCursor(oldest, record2);
    }
    pending_ = placed ? Placement::kNone : placement;
    return placed;
}

void RingCursor::SetCursor(std::int32_t position, std::uint32_t recordTimesTwo) {
    cursor_ = size_ == 0 || IsRecordPosition(position, size_) ? position : kInvalidCursor;
    record2_ = recordTimesTwo;
    MarkStop(true);
}

void RingCursor::MarkStop(bool restartWalk) {
    stopAt_ = cursor_;
    stopWritePos_ = LoadShared(&control_->writePos);
    stopSequence_ = LoadShared(DropSequenceOf(control_));
    if (!restartWalk) return;
    walked_ = 0;
    walkWritePos_ = stopWritePos_;
    walkSequence_ = stopSequence_;
}

bool RingCursor::LoadOldest(std::int32_t* position, std::uint32_t* recordTimesTwo) {
    for (int look = 0; look < kSequenceLooks && MayTry(); ++look) {
        if (LookAtOldest(position, recordTimesTwo)) return true;
    }
    return false;
}

bool RingCursor::WalkFromOldestTo(std::int32_t stopAt) {
    bool reached = false;
    return WalkFromOldest(stopAt, 0, &reached);
}

bool RingCursor::WalkFromOldest(std::int32_t stopAt, std::uint32_t stopAtRecord2, bool* reached) {
    const bool byRecord = stopAt == kNowhere;
    for (int restart = 0; restart < kWalkRestarts; ++restart) {
        std::int32_t position = 0;
        std::uint32_t record2 = 0;
        if (!LoadOldest(&position, &record2)) return false;
        if (!IsRecordPosition(position, size_)) {
            // No chain to walk: the position itself, as the writer said.
            if (byRecord) return false;
            SetCursor(stopAt, record2);
            *reached = true;
            return true;
        }
        // The record asked for was dropped after the caller looked.
        if (byRecord && static_cast<std::int32_t>(record2 - stopAtRecord2) > 0) return false;
        bool lapped = false;
        std::int64_t walked = 0;
        *reached = false;
        for (;;) {
            if (byRecord ? record2 == stopAtRecord2 : position == stopAt) {
                *reached = true;
                break;
            }
            if (walked > size_) {
                // A chain longer than the ring loops (a hostile region).
                if (!byRecord) position = stopAt;
                *reached = !byRecord;
                break;
            }
            std::uint8_t length = LoadSharedAcquire(ring_ + position);  // [R1]
            std::uint32_t sequence = LoadShared(DropSequenceOf(control_));  // [R3]
            if (sequence != 0) dropsSeen_ = true;
            if (dropsSeen_ && IsDropped(sequence, record2)) {
                lapped = true;
                break;
            }
            if (length == 0) break;
            std::int32_t next = NextRingPosition(position, length, size_);
            walked += next == 0 ? size_ - position : length + kRingRecordOverhead;
            position = next;
            record2 += 2u;
        }
        if (lapped) continue;
        // A walk by number that met the end marker first leaves the cursor
        // where it was.
        if (byRecord && !*reached) return true;
        SetCursor(position, record2);
        return true;
    }
    return false;
}

RingCursor::SeekResult RingCursor::SeekToSequence(std::uint32_t sequence, std::uint32_t* lost) {
    *lost = 0;
    if (control_ == nullptr || size_ == 0) return SeekResult::kNotNow;
    BeginCall();
    const std::uint32_t target2 = sequence * 2u;
    // A record dropped between the look at the oldest one and the walk
    // makes the walk fail; the next look finds it dropped.
    for (int attempt = 0; attempt < kWalkRestarts; ++attempt) {
        std::int32_t oldest = 0;
        std::uint32_t oldest2 = 0;
        if (!LoadOldest(&oldest, &oldest2)) return SeekResult::kNotNow;
        const std::int32_t behind = static_cast<std::int32_t>(oldest2 - target2);
        if (behind > 0) {
            // Reading goes on at the oldest record kept; what lay between
            // is lost.
            SetCursor(oldest, oldest2);
            *lost = static_cast<std::uint32_t>(behind) / 2u;
            skipped_ += *lost;
        } else {
            bool reached = false;
            if (!WalkFromOldest(kNowhere, target2, &reached)) continue;
            if (!reached) return SeekResult::kAhead;
        }
        resyncFrom_ = kNowhere;
        pending_ = Placement::kNone;
        return *lost != 0 ? SeekResult::kOverwritten : SeekResult::kPlaced;
    }
    return SeekResult::kNotNow;
}

bool RingCursor::CursorDropped() {
    // After the copy's loads ([R1], [R2]): a byte the writer stored after
    // dropping the record makes this load see a sequence at least as new as
    // that drop.
    std::uint32_t sequence = LoadShared(DropSequenceOf(control_));  // [R3]
    if (sequence != 0) dropsSeen_ = true;
    return dropsSeen_ && IsDropped(sequence, record2_);
}

RingCursor::Look RingCursor::LookAtCursor(RingRecordCopy* record) {
    for (;;) {
        if (!MayTry()) return Look::kNotNow;
        RingRead read = CopyAtCursor(record);
        // An object that shrank under the view reads as zeros from the cut
        // on: whatever came out of it is not the region's.
        if (region_->WasCut()) return Look::kDamaged;
        // What was copied counts only if the writer had not dropped it by
        // the end of the copy; a dropped record may hold bytes of a later lap
        // and still pass every check.
        if (cursor_ == kInvalidCursor || !CursorDropped()) {
            switch (read) {
            case RingRead::kRecord:
                return Look::kRecord;
            case RingRead::kEnd:
                return Look::kEnd;
            case RingRead::kDamaged:
                return Look::kDamaged;
            }
        }
        if (!Place(Placement::kSkipToOldest)) return Look::kNotNow;
    }
}

bool RingCursor::MayBeFilling(std::int32_t writePos) const {
    // The record the writer stores at the cursor has its text, its NUL and
    // the next end marker in place, and its next position published, before
    // its length byte, the last store of all.
    if (writePos == 0) {
        // It wrapped: the record was long enough to reach the wrap margin.
        return static_cast<std::int64_t>(cursor_) + kRingRecordOverhead + kMaxTextLength + kRingWrapMargin >=
               size_;
    }
    std::int64_t length = static_cast<std::int64_t>(writePos) - cursor_ - kRingRecordOverhead;
    if (length < 0 || length > kMaxTextLength) return false;
    return LoadShared(ring_ + cursor_ + kRingRecordHeader + length) == 0;
}

bool RingCursor::LostTheWriter(Look look) {
    // The length bytes the writer stored before it published this position
    // are seen below.
    std::int32_t writePos = LoadSharedAcquire(&control_->writePos);  // [R5]
    if (look == Look::kEnd && writePos == cursor_) return false;
    std::uint32_t sequence = LoadShared(DropSequenceOf(control_));
    // A ring at rest is left as it is: its damaged record stops every
    // reader until the cursor is moved. And one resynchronisation from a
    // place is enough: the records between the oldest one and a damaged
    // record are not read again and again.
    if (writePos == stopWritePos_ && sequence == stopSequence_) return false;
    if (cursor_ == resyncFrom_) return false;
    // Positions that are no record positions show a block that is damaged
    // itself: there is nowhere to go.
    std::int32_t oldest = LoadShared(&control_->oldestPos);
    if (!IsRecordPosition(writePos, size_) || !IsRecordPosition(oldest, size_)) return false;
    if (look == Look::kDamaged) return true;
    // Still an end marker after the position was loaded: the writer has
    // not stored a record here, unless it is storing it now.
    if (LoadSharedAcquire(ring_ + cursor_) != 0) return false;  // [R1]
    return !MayBeFilling(writePos);
}

RingRead RingCursor::Next(RingRecordCopy* record) {
    BeginCall();
    if (pending_ != Placement::kNone && !Place(pending_)) return RingRead::kEnd;
    Look look = LookAtCursor(record);
    if ((look == Look::kEnd || look == Look::kDamaged) && cursor_ == stopAt_ && LostTheWriter(look)) {
        resyncFrom_ = cursor_;
        if (!Place(Placement::kSkipToOldest)) return RingRead::kEnd;
        look = LookAtCursor(record);
    }
    switch (look) {
    case Look::kNotNow:
        // The writer outran every try: the end of the data for now.
        return RingRead::kEnd;
    case Look::kEnd:
        MarkStop(true);
        return RingRead::kEnd;
    case Look::kDamaged:
        MarkStop(false);
        return RingRead::kDamaged;
    case Look::kRecord:
        break;
    }
    // The distance along the ring to the next record, the unread tail of
    // the lap included when it wraps.
    std::int32_t next = NextRingPosition(cursor_, record->length, size_);
    std::int64_t step = next == 0 ? size_ - cursor_ : record->length + kRingRecordOverhead;
    if (walked_ + step > size_) {
        // A whole lap without an end marker. While the writer moves on, the
        // records ahead are newer ones and the walk goes on; over a ring
        // that does not change, the chain loops and reading stops here. On a
        // small ring the write position comes back often; a writer that has
        // dropped records meanwhile has moved on all the same.
        std::int32_t writePos = LoadShared(&control_->writePos);
        std::uint32_t sequence = LoadShared(DropSequenceOf(control_));
        if (writePos == walkWritePos_ && sequence == walkSequence_) {
            MarkStop(false);
            return RingRead::kDamaged;
        }
        walked_ = 0;
        walkWritePos_ = writePos;
        walkSequence_ = sequence;
    }
    // Read past: a later stop here may resynchronise again.
    if (cursor_ == resyncFrom_) resyncFrom_ = kNowhere;
    walked_ += step;
    cursor_ = next;
    record2_ += 2u;
    return RingRead::kRecord;
}

}  // namespace tqlog

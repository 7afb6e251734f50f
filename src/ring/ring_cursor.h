// The read side of the ring (ring/ring_format.h): where the next record is,
// which record that is by the writer's count, and whether what was copied
// there may be returned.
//
// The writer publishes its positions and its drop sequence
// without ever waiting for a reader, and the region may have been written by
// anybody. So the cursor never waits either: every call makes a bounded
// number of tries (kMaxReaderTries), no sleep and no yield among them. A try
// is one copy of the record at the cursor, checked against the drop
// sequence, or one load of the oldest position between two loads of the
// sequence. What cannot be had within them is not there yet: the call
// reports the end of the data for now, and the next call tries afresh. A
// record the writer dropped while it was copied is never returned, however
// busy the writer.
#ifndef TQLOG_RING_RING_CURSOR_H
#define TQLOG_RING_RING_CURSOR_H

#include <cstdint>

#include "ring/ring_format.h"
#include "ring/ring_record.h"
#include "shm/existing_region.h"
#include "shm/layout.h"

namespace tqlog {

// The most tries one call of the cursor makes (see above).
constexpr unsigned kMaxReaderTries = 64;
// Record numbers go round modulo 2^31: the drop sequence counts them doubled.
constexpr std::uint32_t kSequenceMask = 0x7FFFFFFFu;

class RingCursor {
public:
    // Starts on a freshly attached ring: its control block, its first byte
    // and the ring size that was mapped (the block's own may change later;
    // only this one bounds an access). region tells whether the object
    // shrank. The cursor stands at ring offset 0.
    void Start(SHMLOGHEAD* control, const unsigned char* ring, std::int32_t ringSize,
               const ExistingRegion* region);
    // Forgets the ring; the counters go back to 0.
    void Stop();

    // To the oldest record kept, or to where the next record will be written.
    void Rewind();
    void SeekToEnd();
    // Copies the record at the cursor and moves past it (kRecord); kEnd at
    // the end of the data (for now); kDamaged for a record that fails its
    // checks, where the cursor stays.
    //
    // A follower that has lost the writer resynchronises here: when it
    // stands where it stopped before, or was placed, and the writer has moved
    // on since, an end marker that is not where the writer writes (nor the
    // record it is storing right now), or a record that fails its checks,
    // takes the cursor to the oldest record kept, once per such place.
    RingRead Next(RingRecordCopy* record);

    // The number of the record at the cursor (the next one Next returns),
    // counted like the drop sequence since the ring was reset, modulo 2^31.
    // It lives in the ring, not in the cursor: another reader, or this one
    // after a new Start, gives the same record the same number.
    std::uint32_t Sequence() const { return record2_ / 2u; }
    // Places the cursor at the record numbered sequence (modulo 2^31, at
    // most 2^30 behind the writer). kPlaced when it is kept, or the next one
    // to be written; kOverwritten when the writer dropped it already: the
    // cursor is at the oldest record kept, and the records between are
    // counted in Skipped and *lost. kAhead when the ring has not written it
    // yet (the number is of another ring), kNotNow when the writer's
    // positions could not be had within the tries: the cursor is not moved.
    enum class SeekResult { kPlaced, kOverwritten, kAhead, kNotNow };
    SeekResult SeekToSequence(std::uint32_t sequence, std::uint32_t* lost);

    // Records passed over because the writer had dropped them before they
    // were read, since Start.
    unsigned Skipped() const { return skipped_; }
    // The tries the last call made (Start included), at most kMaxReaderTries.
    unsigned TriesOfLastCall() const { return tries_; }

private:
    enum class Placement { kNone, kStart, kOldest, kSkipToOldest, kEnd };
    // No ring position: the mark of a place not stood at.
    static constexpr std::int32_t kNowhere = -2;
    enum class Look { kRecord, kEnd, kDamaged, kNotNow };

    void BeginCall();
    // Whether the call may make another try; the tries themselves, counted
    // where they are made:
    bool MayTry() const;
    RingRead CopyAtCursor(RingRecordCopy* record);
    // One look at the oldest position between two loads of the sequence;
    // false when the pair is not a consistent one.
    bool LookAtOldest(std::int32_t* position, std::uint32_t* recordTimesTwo);
    // Places the cursor; false (the placement is left pending for the next
    // call) when the writer's positions could not be had within the tries.
    bool Place(Placement placement);
    void SetCursor(std::int32_t position, std::uint32_t recordTimesTwo);
    // The oldest position with the number of the record there (doubled), as
    // one consistent pair under the drop sequence; false when none was seen
    // within a few looks, or the tries left.
    bool LoadOldest(std::int32_t* position, std::uint32_t* recordTimesTwo);
    // Walks the kept records from the oldest one, by their length bytes
    // only, up to the position stopAt or the end marker, and places the
    // cursor there with the number of its record.
    bool WalkFromOldestTo(std::int32_t stopAt);
    // The same walk up to the record whose number doubled is stopAtRecord2
    // (stopAt kNowhere); *reached false when the end marker came first.
    bool WalkFromOldest(std::int32_t stopAt, std::uint32_t stopAtRecord2, bool* reached);
    // Whether the record at the cursor has been dropped, judged by the drop
    // sequence loaded now (after the loads of its bytes).
    bool CursorDropped();
    // Copies the record at the cursor, going on to the oldest one while the
    // copy turns out dropped.
    Look LookAtCursor(RingRecordCopy* record);
    // Whether the cursor, stopped on an end marker or a damaged record, is
    // off the writer's chain (see Next).
    bool LostTheWriter(Look look);
    // Whether the cursor may be on the record the writer is storing, whose
    // next position writePos it has published already.
    bool MayBeFilling(std::int32_t writePos) const;
    // Marks where the cursor stands still, with the writer's position and
    // sequence now; restartWalk also starts a new walk there.
    void MarkStop(bool restartWalk);

    SHMLOGHEAD* control_ = nullptr;
    const unsigned char* ring_ = nullptr;
    std::int32_t size_ = 0;
    const ExistingRegion* region_ = nullptr;
    std::int32_t cursor_ = 0;
    // Twice the number of the record at the cursor, counted like the drop
    // sequence, and whether that sequence has been seen other than 0: a
    // region whose sequence stays 0 comes from a writer that does not
    // publish one, and is read without lap checks.
    std::uint32_t record2_ = 0;
    bool dropsSeen_ = false;
    unsigned skipped_ = 0;
    unsigned tries_ = 0;
    Placement pending_ = Placement::kNone;
    // Distance walked along the ring since the cursor was placed or last
    // stood on the end marker, and the writer's position and drop sequence
    // then. A walk of more than a lap while the writer stands still has met
    // no end: the ring's bytes form a loop, and the cursor stops rather than
    // read for ever.
    std::int64_t walked_ = 0;
    std::int32_t walkWritePos_ = 0;
    std::uint32_t walkSequence_ = 0;
    // Where the cursor was last placed or stopped, with the writer's
    // position and sequence then, and the place it last resynchronised from.
    std::int32_t stopAt_ = kNowhere;
    std::int32_t stopWritePos_ = 0;
    std::uint32_t stopSequence_ = 0;
    std::int32_t resyncFrom_ = kNowhere;
};

}  // namespace tqlog

#endif

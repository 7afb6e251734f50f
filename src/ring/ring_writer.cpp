#include "ring/ring_writer.h"

#include <initializer_list>

#include "util/shared_access.h"
#include "util/shared_copy.h"

namespace tqlog {

namespace {

// The ring is backed this much at a time during its first lap: a call per
// 64 KiB of records, and memory at most a step ahead of them. Short of room
// for a step, a page at a time, and at last just the record's own bytes
// (which may lie in a page that has memory already).
constexpr std::int32_t kBackingStep = 64 * 1024;
constexpr std::int32_t kBackingPage = 4096;

// The first multiple of unit above end, at most limit.
std::int32_t StepEnd(std::int32_t end, std::int32_t unit, std::int32_t limit) {
    const std::int64_t next = (static_cast<std::int64_t>(end) / unit + 1) * unit;
    return next > limit ? limit : static_cast<std::int32_t>(next);
}

}  // namespace

void RingWriter::Reset(SHMLOGHEAD* control, unsigned char* ring, std::int32_t ringSize,
                       RingBacking backing) {
    control_ = control;
    write_ = 0;
    oldest_ = 0;
    dropped_ = 0;
    // Below the minimum size the wrap rules could place a record or its end
    // marker past the end of the ring; such a ring stays unused.
    bool usable = control != nullptr && ring != nullptr && ringSize >= kMinRingSize;
    ring_ = usable ? ring : nullptr;
    size_ = usable ? ringSize : 0;
    backing_ = backing;
    backedEnd_ = backing_.back != nullptr ? 0 : size_;
    if (control_ != nullptr) {
        StoreShared(DropSequenceOf(control_), 0u);
        StoreShared(&control_->oldestPos, oldest_);
        StoreShared(&control_->writePos, write_);
    }
}

bool RingWriter::BackThrough(std::int32_t end) {
    for (std::int32_t unit : {kBackingStep, kBackingPage, 0}) {
        const std::int32_t to = unit != 0 ? StepEnd(end, unit, size_) : end;
        if (backing_.back(backing_.context, static_cast<std::size_t>(backedEnd_),
                          static_cast<std::size_t>(to - backedEnd_))) {
            backedEnd_ = to;
            return true;
        }
    }
    return false;
}

bool RingWriter::Append(std::uint8_t length, std::uint8_t moduleId, std::uint8_t level,
                        std::uint32_t timeMs, const char* text) {
    if (ring_ == nullptr) return false;
    // The positions come from this object, never from the control block, and
    // stay below size_ - kRingWrapMargin; a record with its end marker takes
    // at most 264 bytes, which fits behind any such position. Length bytes
    // read back from the ring only move oldest_ forward by 8 to 263 bytes and
    // are bounded by the same checks, so overwritten ring bytes can shift
    // oldest_ but never move an access out of the ring.
    std::int32_t w = write_;
    std::int32_t r = oldest_;
    std::uint32_t dropped = dropped_;
    unsigned char* slot = ring_ + w;

    // The record and the end marker behind it. Only the first lap reaches
    // bytes not yet backed: the wrap rules read and write only bytes that
    // an earlier record of it covered.
    const std::int32_t end = w + length + kRingRecordOverhead + 1;
    if (end > backedEnd_ && !BackThrough(end)) return false;

    // Until its length byte is stored, the slot reads as the end marker. So
    // the text, its NUL, the next end marker and the rest of the header go
    // first, and the length byte last ([W5]). Readers of this process load
    // the ring bytes while they are written, so every store is one atomic
    // access (the text a word at a time where it can). These bytes were
    // freed, and their drops published ([W3]), by earlier records: [W1].
    StoreSharedBytesRelease(slot + kRingRecordHeader, text, length);                          // [W1]
    StoreSharedRelease(slot + kRingRecordHeader + length, static_cast<unsigned char>(0));     // [W1]
    StoreSharedRelease(slot + kRingRecordOverhead + length, static_cast<unsigned char>(0));   // [W1]
    StoreSharedRelease(slot + 1, static_cast<unsigned char>(moduleId));                       // [W1]
    StoreSharedRelease(slot + 2, static_cast<unsigned char>(level));                          // [W1]
    for (unsigned i = 0; i < 4; ++i) {
        StoreSharedRelease(slot + 3 + i, static_cast<unsigned char>((timeMs >> (8 * i)) & 0xFFu));  // [W1]
    }

    w += length + kRingRecordOverhead;
    const bool wraps = w + kRingWrapMargin >= size_;
    if (wraps) {
        w = 0;
        if (r == 0) {
            // The oldest record becomes the first one that starts more than
            // the margin from the ring's start; the lengths read here are
            // still those of the lap just ended.
            std::int32_t sum = 0;
            while (sum <= kRingWrapMargin) {
                std::int32_t d = LoadShared(ring_ + r) + kRingRecordOverhead;
                sum += d;
                r += d;
                ++dropped;
            }
        }
    }
    if (w < r) {
        // One lap behind the oldest record: keep more than the margin
        // between them, dropping whole records.
        std::int32_t gap = r - w;
        while (gap <= kRingWrapMargin) {
            std::int32_t d = LoadShared(ring_ + r) + kRingRecordOverhead;
            gap += d;
            r += d;
            ++dropped;
            if (r + kRingWrapMargin >= size_) {
                r = 0;
                break;
            }
        }
    }

    if (dropped != dropped_) {
        // The sequence lock: odd while oldestPos moves, then the new count,
        // and only then a byte of the freed space (the end marker at 0
        // below, the next record's bytes).
        StoreShared(DropSequenceOf(control_), dropped_ * 2u + 1u);
        StoreSharedRelease(&control_->oldestPos, r);                 // [W2]
        StoreSharedRelease(DropSequenceOf(control_), dropped * 2u);  // [W3]
        dropped_ = dropped;
    }
    // Offset 0 becomes the end marker, and the positions move, before the
    // record that wrapped is published: a reader that follows this record
    // to offset 0 finds the end there, never the first record of the lap
    // just ended.
    if (wraps) StoreSharedRelease(ring_, static_cast<unsigned char>(0));  // [W1]
    write_ = w;
    oldest_ = r;
    // Published again each time, over whatever another process wrote there.
    StoreSharedRelease(&control_->oldestPos, oldest_);                // [W4]
    StoreSharedRelease(&control_->writePos, write_);                  // [W4]
    StoreSharedRelease(slot, static_cast<unsigned char>(length));     // [W5]
    return true;
}

}  // namespace tqlog

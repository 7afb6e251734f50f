// The writer side of the ring (ring/ring_format.h). Its positions live in
// process memory and are only published to the control block: another
// process can overwrite the block's bytes, and those bytes must never steer
// a write.
#ifndef TQLOG_RING_RING_WRITER_H
#define TQLOG_RING_RING_WRITER_H

#include <cstddef>
#include <cstdint>

#include "ring/ring_format.h"
#include "shm/layout.h"

namespace tqlog {

// Gives ring bytes [offset, offset + length) memory of their own before the
// writer first writes them; false when there is no room for them now. For a
// ring in shared memory whose pages get memory only as they are touched,
// where touching one that cannot have any would raise SIGBUS.
struct RingBacking {
    bool (*back)(void* context, std::size_t offset, std::size_t length) = nullptr;
    void* context = nullptr;
};

class RingWriter {
public:
    // Starts an empty ring of ringSize bytes at ring (both positions 0) and
    // publishes the positions to control. A ring smaller than kMinRingSize,
    // or a null ring, leaves the writer inactive. Without a backing function
    // every byte of the ring counts as backed.
    void Reset(SHMLOGHEAD* control, unsigned char* ring, std::int32_t ringSize,
               RingBacking backing = RingBacking());
    bool IsActive() const { return ring_ != nullptr; }

    // Appends one record by the ring rules, dropping the oldest records it
    // needs room for, and publishes the new positions and the drop sequence
    // (ring/ring_format.h). length is 0..255 and text holds that many bytes. One
    // thread at a time. False, with nothing written, when the record's bytes
    // cannot be backed now (the next record tries again) or the writer is
    // inactive.
    bool Append(std::uint8_t length, std::uint8_t moduleId, std::uint8_t level,
                std::uint32_t timeMs, const char* text);

    std::int32_t WritePos() const { return write_; }
    std::int32_t OldestPos() const { return oldest_; }
    // Records dropped since Reset, modulo 2^32.
    std::uint32_t Dropped() const { return dropped_; }

    // Ring bytes [0, BackedEnd()) have memory of their own.
    std::int32_t BackedEnd() const { return backedEnd_; }

private:
    // Backs the ring up to at least end, a step at a time.
    bool BackThrough(std::int32_t end);

    SHMLOGHEAD* control_ = nullptr;
    unsigned char* ring_ = nullptr;
    std::int32_t size_ = 0;
    std::int32_t write_ = 0;
    std::int32_t oldest_ = 0;
    std::uint32_t dropped_ = 0;
    RingBacking backing_;
    std::int32_t backedEnd_ = 0;
};

}  // namespace tqlog

#endif

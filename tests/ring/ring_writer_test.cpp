// The ring algorithm on a ring in process memory: record bytes, wrapping,
// dropping the oldest records, and positions that other processes scribble on.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "ring/ring_writer.h"
#include "shm/layout.h"
#include "shm/ring_raw_reader.h"

namespace tqlog {
namespace {

using test::RingWalk;
using test::WalkRing;

constexpr int kGuard = 512;
constexpr unsigned char kGuardByte = 0xAB;

// A control block, a ring of the given size and guard bytes behind it that
// no write may touch.
class RingInMemory {
public:
    explicit RingInMemory(std::int32_t ringSize)
        : size_(ringSize), bytes_(kHeaderSize + ringSize + kGuard, 0) {
        std::memset(bytes_.data() + kHeaderSize + ringSize, kGuardByte, kGuard);
        writer.Reset(Control(), Ring(), ringSize);
    }
    SHMLOGHEAD* Control() { return reinterpret_cast<SHMLOGHEAD*>(bytes_.data()); }
    unsigned char* Ring() { return bytes_.data() + kHeaderSize; }
    std::int32_t Size() const { return size_; }
    bool GuardIntact() const {
        for (int i = 0; i < kGuard; ++i) {
            if (bytes_[kHeaderSize + size_ + i] != kGuardByte) return false;
        }
        return true;
    }
    RingWalk FromOldest() { return WalkRing(Ring(), size_, Control()->oldestPos); }
    void Append(const std::string& text, std::uint8_t level = 2, std::uint32_t timeMs = 0) {
        writer.Append(static_cast<std::uint8_t>(text.size()), 0, level, timeMs, text.data());
    }

    RingWriter writer;

private:
    std::int32_t size_;
    std::vector<unsigned char> bytes_;
};

TEST(RingWriter, WorkedExampleBytes) {
    RingInMemory ring(1 << 20);
    ring.writer.Append(7, 0, 2, 1500, "hello\r\n");
    const unsigned char expected[] = {0x07, 0x00, 0x02, 0xDC, 0x05, 0x00, 0x00, 0x68,
                                      0x65, 0x6C, 0x6C, 0x6F, 0x0D, 0x0A, 0x00, 0x00};
    EXPECT_EQ(std::memcmp(ring.Ring(), expected, sizeof(expected)), 0);
    EXPECT_EQ(ring.Control()->writePos, 15);
    EXPECT_EQ(ring.Control()->oldestPos, 0);

    // A 5-byte text takes 13 bytes and leaves the end marker at 13.
    RingInMemory five(1000);
    std::memset(five.Ring(), 0x77, 20);
    five.writer.Append(5, 9, 4, 0x01020304u, "abcde");
    const unsigned char expectedFive[] = {5, 9, 4, 4, 3, 2, 1, 'a', 'b', 'c', 'd', 'e', 0, 0, 0x77};
    EXPECT_EQ(std::memcmp(five.Ring(), expectedFive, sizeof(expectedFive)), 0);
    EXPECT_EQ(five.writer.WritePos(), 13);
    EXPECT_EQ(five.Control()->writePos, 13);
}

TEST(RingWriter, WrapsWhenTheNextPositionReachesTheMargin) {
    // 263 + 263 + 191 = 717: 717 + 282 = 999 < 1000, no wrap.
    RingInMemory noWrap(1000);
    noWrap.Append(std::string(255, 'a'));
    noWrap.Append(std::string(255, 'b'));
    noWrap.Append(std::string(183, 'c'));
    EXPECT_EQ(noWrap.Control()->writePos, 717);
    EXPECT_EQ(noWrap.Control()->oldestPos, 0);
    EXPECT_EQ(noWrap.FromOldest().records.size(), 3u);

    // 718 + 282 = 1000: the write position wraps, the oldest record moves
    // past offset 282 over whole records, and offset 0 becomes the end marker.
    RingInMemory wrap(1000);
    wrap.Append(std::string(255, 'a'));
    wrap.Append(std::string(255, 'b'));
    wrap.Append(std::string(184, 'c'));
    EXPECT_EQ(wrap.Control()->writePos, 0);
    EXPECT_EQ(wrap.Control()->oldestPos, 526);
    EXPECT_EQ(wrap.Ring()[0], 0);
    RingWalk walk = wrap.FromOldest();
    ASSERT_FALSE(walk.damaged);
    ASSERT_EQ(walk.records.size(), 1u);
    EXPECT_EQ(walk.records[0].text, std::string(184, 'c'));
    EXPECT_EQ(walk.end, 0);
    // A 255-byte text takes 263 bytes plus the end marker.
    wrap.Append(std::string(255, 'd'));
    EXPECT_EQ(wrap.Control()->writePos, 263);
    EXPECT_EQ(wrap.Ring()[263], 0);
    EXPECT_TRUE(wrap.GuardIntact());
}

// Over many laps with random lengths, the records read from the oldest
// position are exactly the newest ones, whole, in order, ending at the write
// position, and every write stays inside the ring.
TEST(RingWriter, KeepsTheNewestRecordsOverManyLaps) {
    for (std::int32_t size : {828, 1000, 4096, 65536}) {
        RingInMemory ring(size);
        std::mt19937 random(static_cast<unsigned>(size));
        std::vector<std::string> written;
        int laps = 0;
        std::int32_t previousWrite = 0;
        for (int i = 0; laps < 5; ++i) {
            std::string text = std::to_string(i) + ":";
            std::size_t length = 1 + random() % 255;
            if (text.size() > length) length = text.size();
            text.resize(length, static_cast<char>('a' + i % 26));
            ring.Append(text, static_cast<std::uint8_t>(i % 6), static_cast<std::uint32_t>(i));
            written.push_back(text);
            std::int32_t w = ring.Control()->writePos;
            std::int32_t r = ring.Control()->oldestPos;
            if (w < previousWrite) ++laps;
            previousWrite = w;
            ASSERT_TRUE(w >= 0 && w + kRingWrapMargin < size) << w;
            ASSERT_TRUE(r >= 0 && r + kRingWrapMargin < size) << r;
            if (w < r) {
                ASSERT_GT(r - w, kRingWrapMargin);
            }
            RingWalk walk = ring.FromOldest();
            ASSERT_FALSE(walk.damaged) << "size " << size << " record " << i;
            ASSERT_EQ(walk.end, w);
            ASSERT_FALSE(walk.records.empty());
            std::size_t first = written.size() - walk.records.size();
            // The drop sequence: twice the records no longer kept, and even.
            ASSERT_EQ(*DropSequenceOf(ring.Control()), 2u * first);
            ASSERT_EQ(ring.writer.Dropped(), first);
            for (std::size_t k = 0; k < walk.records.size(); ++k) {
                ASSERT_EQ(walk.records[k].text, written[first + k]);
                ASSERT_EQ(walk.records[k].timeMs, first + k);
                ASSERT_EQ(walk.records[k].level, (first + k) % 6);
            }
        }
        EXPECT_TRUE(ring.GuardIntact()) << size;
    }
}

TEST(RingWriter, TooSmallRingStaysUnused) {
    RingInMemory ring(827);
    EXPECT_FALSE(ring.writer.IsActive());
    for (int i = 0; i < 10; ++i) ring.Append(std::string(255, 'x'));
    EXPECT_EQ(ring.Ring()[0], 0);
    EXPECT_TRUE(ring.GuardIntact());
    EXPECT_EQ(ring.Control()->writePos, 0);

    RingWriter none;
    none.Reset(nullptr, nullptr, 1 << 20);
    EXPECT_FALSE(none.IsActive());
    none.Append(3, 0, 2, 0, "abc");
}

// Another process may write any byte of the region: the writer goes on from
// its own positions, republishes them, and never writes outside the ring,
// whatever the ring's length bytes say.
TEST(RingWriter, ScribbledPositionsAndRingBytesDoNotSteerWrites) {
    RingInMemory ring(4096);
    for (int i = 0; i < 100; ++i) ring.Append("record " + std::to_string(i));
    std::int32_t w = ring.writer.WritePos();
    std::int32_t r = ring.writer.OldestPos();
    ring.Control()->writePos = -123456;
    ring.Control()->oldestPos = 0x7FFFFFF0;
    ring.Control()->ringSize = 0x7FFFFFFF;
    ring.Control()->headerSize = -1;
    ring.Append("next");
    EXPECT_EQ(ring.Ring()[w], 4);
    EXPECT_EQ(std::memcmp(ring.Ring() + w + 7, "next", 5), 0);
    EXPECT_EQ(ring.Control()->writePos, w + 12);
    EXPECT_EQ(ring.Control()->oldestPos, ring.writer.OldestPos());
    // The write did not reach the oldest record, so it stays.
    EXPECT_EQ(ring.writer.OldestPos(), r);

    std::mt19937 random(7);
    for (int round = 0; round < 200; ++round) {
        for (std::int32_t i = 0; i < ring.Size(); ++i) ring.Ring()[i] = static_cast<unsigned char>(random());
        for (int i = 0; i < 50; ++i) {
            ring.Append(std::string(1 + random() % 255, 'q'));
            std::int32_t writePos = ring.writer.WritePos();
            std::int32_t oldestPos = ring.writer.OldestPos();
            ASSERT_TRUE(writePos >= 0 && writePos + kRingWrapMargin < ring.Size());
            ASSERT_TRUE(oldestPos >= 0 && oldestPos + kRingWrapMargin < ring.Size());
            ASSERT_EQ(ring.Control()->writePos, writePos);
        }
    }
    EXPECT_TRUE(ring.GuardIntact());
}

// Stands for shared memory whose pages get memory as they are backed: it
// grants bytes up to a limit the test moves, records each call, and leaves
// the bytes it never granted untouched (a write there would have raised
// SIGBUS).
struct LimitedBacking {
    std::size_t limit = 0;
    std::size_t granted = 0;
    std::vector<std::pair<std::size_t, std::size_t>> calls;

    static bool Back(void* self, std::size_t offset, std::size_t length) {
        auto* backing = static_cast<LimitedBacking*>(self);
        backing->calls.emplace_back(offset, length);
        if (offset + length > backing->limit) return false;
        if (offset + length > backing->granted) backing->granted = offset + length;
        return true;
    }
    RingBacking Hook() { return RingBacking{&LimitedBacking::Back, this}; }
};

// The first lap asks for its bytes in order and a step at a time; a record
// whose bytes get no memory is dropped with nothing written, the ring stays
// readable, and once memory is back the writer goes on where it was. Later
// laps ask for nothing more.
TEST(RingWriter, BacksEachStretchBeforeItWritesAndDropsWhatGetsNone) {
    constexpr std::int32_t kSize = 256 * 1024;
    RingInMemory ring(kSize);
    LimitedBacking backing;
    backing.limit = 100000;
    ring.writer.Reset(ring.Control(), ring.Ring(), kSize, backing.Hook());
    std::memset(ring.Ring(), 0x5C, kSize);
    ring.Ring()[0] = 0;

    const std::string text(92, 't');  // 100 bytes of ring each
    int stored = 0;
    int refused = 0;
    for (int i = 0; i < 1200; ++i) {
        if (ring.writer.Append(static_cast<std::uint8_t>(text.size()), 0, 2, 0, text.data())) {
            ++stored;
        } else {
            ++refused;
        }
    }
    // Granted a page, and at last a record, at a time near the limit:
    // 100000 bytes hold 999 records and the end marker behind the last.
    EXPECT_EQ(stored, 999);
    EXPECT_EQ(refused, 1200 - 999);
    EXPECT_EQ(ring.writer.WritePos(), 99900);
    EXPECT_LE(static_cast<std::size_t>(ring.writer.BackedEnd()), backing.limit);
    for (std::int32_t i = static_cast<std::int32_t>(backing.granted); i < kSize; ++i) {
        ASSERT_EQ(ring.Ring()[i], 0x5C) << "byte " << i << " was written without backing";
    }
    RingWalk walk = ring.FromOldest();
    EXPECT_FALSE(walk.damaged);
    EXPECT_EQ(walk.records.size(), 999u);
    EXPECT_EQ(walk.end, 99900);
    // Each call starts where the backed bytes end: nothing is asked twice.
    std::size_t end = 0;
    for (const auto& call : backing.calls) {
        ASSERT_EQ(call.first, end);
        if (call.first + call.second <= backing.limit) end = call.first + call.second;
    }

    // Memory is back: the ring fills and wraps, and from then on the writer
    // asks for nothing, lap after lap.
    backing.limit = kSize;
    const std::size_t callsBefore = backing.calls.size();
    for (int i = 0; i < 3000; ++i) {
        ASSERT_TRUE(ring.writer.Append(static_cast<std::uint8_t>(text.size()), 0, 2, 0, text.data()));
    }
    EXPECT_EQ(ring.writer.BackedEnd(), kSize);
    const std::size_t callsAfterFirstLap = backing.calls.size();
    // 99909 to 131072, 196608 and the end: a step of 64 KiB at a time.
    EXPECT_EQ(callsAfterFirstLap - callsBefore, 3u);
    for (int i = 0; i < 10000; ++i) {
        ASSERT_TRUE(ring.writer.Append(static_cast<std::uint8_t>(text.size()), 0, 2, 0, text.data()));
    }
    EXPECT_EQ(backing.calls.size(), callsAfterFirstLap);
    walk = ring.FromOldest();
    EXPECT_FALSE(walk.damaged);
    EXPECT_EQ(walk.end, ring.writer.WritePos());
    EXPECT_TRUE(ring.GuardIntact());
}

}  // namespace
}  // namespace tqlog

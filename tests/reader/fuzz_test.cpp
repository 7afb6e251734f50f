// Region bytes damaged by a fuzzer-like loop: a real control block and ring
// (written by the ring writer) get thousands of seeded random mutations,
// before and after the reader attaches, and while it reads. Attach, the
// module operations and reading must never touch memory outside the region
// (AddressSanitizer builds check that), and every call must return after a
// bounded number of tries: the reader's own count of the copies and looks
// it made is checked after each call, never the time it took.
#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "fake_region.h"
#include "reader/block_view.h"
#include "reader/reader.h"
#include "ring/ring_cursor.h"
#include "ring/ring_record.h"
#include "support/test_files.h"
#include "util/shared_access.h"

namespace tqlog {
namespace {

using test::FakeRegion;

// The region's data ends on a page boundary (4 + 3608 + 4580 = 8192 bytes),
// so a read past the ring's end leaves the mapped view.
constexpr std::int32_t kFuzzRing = 8192 - 4 - kHeaderSize;
constexpr std::uint32_t kSeed = 20261222u;
constexpr int kIterations = 4000;

// Header fields, by offset and width, that steer the reader.
struct Field {
    std::size_t offset;
    std::size_t width;
};
const Field kFields[] = {{offsetof(SHMLOGHEAD, magic), 4},      {offsetof(SHMLOGHEAD, headerSize), 4},
                         {offsetof(SHMLOGHEAD, ringSize), 4},   {offsetof(SHMLOGHEAD, startTime), 8},
                         {offsetof(SHMLOGHEAD, moduleCount), 1}, {offsetof(SHMLOGHEAD, oldestPos), 4},
                         {offsetof(SHMLOGHEAD, writePos), 4}};

class Mutator {
public:
    explicit Mutator(std::uint32_t seed) : random_(seed) {}

    std::uint32_t Next(std::uint32_t bound) { return static_cast<std::uint32_t>(random_() % bound); }

    // Values near the edges that the checks must get right.
    std::int64_t Interesting() {
        const std::int64_t values[] = {0,       -1,        1,         INT_MIN,       INT_MAX,
                                       kHeaderSize, kHeaderSize - 1, kMinRingSize - 1, kMinRingSize,
                                       kFuzzRing,   kFuzzRing + 1,   kFuzzRing - 1,   kFuzzRing - kRingWrapMargin,
                                       kFuzzRing - kRingWrapMargin - 1, INT_MAX - kHeaderSize, 255, 256};
        return values[Next(sizeof(values) / sizeof(values[0]))];
    }

    void Mutate(unsigned char* data, std::size_t size) {
        switch (Next(6)) {
        case 0:  // any byte
            data[Next(static_cast<std::uint32_t>(size))] = static_cast<unsigned char>(Next(256));
            break;
        case 1: {  // a header field, random or interesting
            const Field& field = kFields[Next(sizeof(kFields) / sizeof(kFields[0]))];
            std::int64_t value = Next(2) == 0 ? Interesting() : static_cast<std::int64_t>(random_());
            std::memcpy(data + field.offset, &value, field.width);  // little-endian
            break;
        }
        case 2: {  // a ring byte, mostly lengths, levels and NULs
            std::size_t at = kHeaderSize + Next(static_cast<std::uint32_t>(size - kHeaderSize));
            const unsigned char values[] = {0, 1, 5, 6, 255, static_cast<unsigned char>(Next(256))};
            data[at] = values[Next(sizeof(values))];
            break;
        }
        case 3: {  // a module name without its NUL
            std::size_t entry = offsetof(SHMLOGHEAD, modules) + sizeof(ModuleEntry) * Next(kMaxModules);
            std::memset(data + entry, 'A' + static_cast<int>(Next(26)), sizeof(ModuleEntry));
            break;
        }
        case 4: {  // a run of random bytes
            std::size_t at = Next(static_cast<std::uint32_t>(size));
            std::size_t length = 1 + Next(64);
            for (std::size_t i = at; i < size && i < at + length; ++i) {
                data[i] = static_cast<unsigned char>(Next(256));
            }
            break;
        }
        default: {  // a position moved by a little, onto the middle of a record
            const Field& field = kFields[5 + Next(2)];
            std::uint32_t value;
            std::memcpy(&value, data + field.offset, 4);
            value += Next(17) - 8u;  // wraps like the 32-bit field would
            std::memcpy(data + field.offset, &value, 4);
            break;
        }
        }
    }

private:
    std::mt19937 random_;
};

// The most tries any call made, checked against the bound after each call.
class TryCount {
public:
    void After(const CTQLOGReaderImp& reader) {
        unsigned tries = reader.TriesOfLastCall();
        EXPECT_LE(tries, kMaxReaderTries);
        if (tries > most_) most_ = tries;
    }
    unsigned Most() const { return most_; }

private:
    unsigned most_ = 0;
};

// Reads from the cursor until the end or a refusal; false when that took
// more calls than a ring of records of the smallest size could need.
bool WalkEnds(CTQLOGReaderImp& reader, Mutator& mutator, TryCount& tries) {
    std::int32_t ringSize = reader.GetRingSize();
    std::vector<char> line(1024);
    for (int calls = 0; calls < ringSize / 8 + 2; ++calls) {
        std::fill(line.begin(), line.end(), 0);
        int size = 1 + static_cast<int>(mutator.Next(1023));
        bool read = reader.ReadLine(line.data(), size);
        tries.After(reader);
        if (!read || line[0] == 0) return true;
    }
    return false;
}

void ExerciseModules(CTQLOGReaderImp& reader) {
    for (int id = 0; id < 256; ++id) {
        auto module = static_cast<unsigned char>(id);
        ModuleEntry* entry = reader.GetModuleEntry(module);
        if (entry != nullptr) {
            std::string name;
            for (char c : entry->name) {
                if (c == 0) break;
                name.push_back(c);
            }
            reader.GetModuleId(name.c_str());
        }
        int level = reader.GetModuleLevel(module);
        reader.SetModuleLevel(module, static_cast<unsigned char>(level));
        reader.SetModuleEnabled(module, reader.GetModuleEnabled(module));
    }
}

// A ring after several laps, with records of every length and level.
std::vector<unsigned char> RealBlock(FakeRegion& region) {
    region.AddModule("Main");
    region.AddModule("net", 1, 1, 1, 1);
    region.AddModule("ninechars");
    std::mt19937 random(7);
    for (int i = 0; i < 400; ++i) {
        std::string text(random() % 256, 'a' + static_cast<char>(i % 26));
        region.Append(text, static_cast<unsigned char>(random() % 4),
                      static_cast<unsigned char>(random() % 6), static_cast<std::uint32_t>(random()));
    }
    return std::vector<unsigned char>(region.Data(), region.Data() + region.DataSize());
}

TEST(ReaderFuzz, MutatedRegionsNeverFaultAndReadingAlwaysEnds) {
    FakeRegion region(kFuzzRing);
    ASSERT_TRUE(region.Ok());
    std::vector<unsigned char> pristine = RealBlock(region);
    Mutator mutator(kSeed);
    CTQLOGReaderImp reader;
    TryCount tries;
    int attached = 0;
    int withRing = 0;
    for (int iteration = 0; iteration < kIterations; ++iteration) {
        SCOPED_TRACE("seed " + std::to_string(kSeed) + " iteration " + std::to_string(iteration));
        std::memcpy(region.Data(), pristine.data(), pristine.size());
        int before = 1 + static_cast<int>(mutator.Next(8));
        for (int m = 0; m < before; ++m) mutator.Mutate(region.Data(), region.DataSize());
        bool ok = reader.Attach(region.Pid());
        tries.After(reader);
        if (!ok) continue;
        ++attached;
        ASSERT_LE(reader.GetRingSize(), kFuzzRing);
        if (reader.GetRingSize() > 0) ++withRing;

        reader.Rewind();
        tries.After(reader);
        ASSERT_TRUE(WalkEnds(reader, mutator, tries));
        reader.SeekToEnd();
        tries.After(reader);
        ASSERT_TRUE(WalkEnds(reader, mutator, tries));
        ExerciseModules(reader);

        // The other side goes on changing bytes while the reader is attached.
        int after = static_cast<int>(mutator.Next(6));
        for (int m = 0; m < after; ++m) mutator.Mutate(region.Data(), region.DataSize());
        ASSERT_TRUE(WalkEnds(reader, mutator, tries));
        reader.Rewind();
        tries.After(reader);
        ASSERT_TRUE(WalkEnds(reader, mutator, tries));
        ExerciseModules(reader);
    }
    // The mutations leave enough blocks intact that reading was exercised.
    EXPECT_GT(attached, kIterations / 4);
    EXPECT_GT(withRing, kIterations / 8);
}

// What a healthy ring costs: one try per record read, one for each placement
// of the cursor (two for an attach after the ring has wrapped).
TEST(ReaderFuzz, AHealthyRingTakesOneTryPerRecord) {
    FakeRegion region(kFuzzRing);
    ASSERT_TRUE(region.Ok());
    RealBlock(region);
    CTQLOGReaderImp reader;
    ASSERT_TRUE(reader.Attach(region.Pid()));
    EXPECT_EQ(reader.TriesOfLastCall(), 2u);
    for (int pass = 0; pass < 2; ++pass) {
        if (pass == 0) {
            reader.Rewind();
        } else {
            reader.SeekToEnd();
            region.Append("one more", 1, 3, 0);
        }
        EXPECT_EQ(reader.TriesOfLastCall(), 1u);
        int records = 0;
        for (;;) {
            char line[1024] = {};
            ASSERT_TRUE(reader.ReadLine(line, 1023));
            EXPECT_EQ(reader.TriesOfLastCall(), 1u);
            if (line[0] == 0) break;
            ++records;
        }
        EXPECT_GT(records, 0);
        if (pass == 1) {
            EXPECT_EQ(records, 1);
        }
    }
}

struct HostileCase {
    const char* what;
    // Changes the block once before the reader looks, or, with a thread,
    // again and again while it reads.
    void (*scribble)(SHMLOGHEAD* block, std::uint32_t step);
    bool whileReading;
};

// A writer stuck in the middle of dropping records (it died there, or a
// hostile process put the sequence there), and bytes that never settle:
// every call comes back within the tries, and, as nothing consistent can be
// read, reads nothing rather than a record it cannot vouch for.
TEST(ReaderFuzz, ASequenceThatNeverSettlesIsAnsweredWithinTheTries) {
    const HostileCase cases[] = {
        {"sequence stuck odd",
         [](SHMLOGHEAD* b, std::uint32_t) { StoreShared(DropSequenceOf(b), LoadShared(DropSequenceOf(b)) | 1u); }, false},
        {"sequence moving", [](SHMLOGHEAD* b, std::uint32_t step) { StoreShared(DropSequenceOf(b), step); }, true},
        {"sequence and positions moving",
         [](SHMLOGHEAD* b, std::uint32_t step) {
             StoreShared(DropSequenceOf(b), step * 2u);
             StoreShared(&b->oldestPos, static_cast<std::int32_t>(step % 4096u));
             StoreShared(&b->writePos, static_cast<std::int32_t>(step * 7u % 4096u));
         },
         true},
    };
    for (const HostileCase& c : cases) {
        SCOPED_TRACE(c.what);
        FakeRegion region(kFuzzRing);
        ASSERT_TRUE(region.Ok());
        RealBlock(region);
        SHMLOGHEAD* block = region.Block();
        std::atomic<bool> done{false};
        std::thread scribbler;
        c.scribble(block, 1);
        if (c.whileReading) {
            scribbler = std::thread([&] {
                for (std::uint32_t step = 1; !done.load(std::memory_order_relaxed); ++step) c.scribble(block, step);
            });
        }
        CTQLOGReaderImp reader;
        TryCount tries;
        int lines = 0;
        for (int round = 0; round < 200; ++round) {
            if (!reader.Attach(region.Pid())) continue;
            tries.After(reader);
            round % 2 == 0 ? reader.Rewind() : reader.SeekToEnd();
            tries.After(reader);
            for (int call = 0; call < 20; ++call) {
                char line[1024] = {};
                bool read = reader.ReadLine(line, 1023);
                tries.After(reader);
                if (!read || line[0] == 0) break;
                ++lines;
            }
        }
        // The dump, whose reader is the process's one.
        test::TempDir dir;
        EXPECT_EQ(dumpLog2File(region.Pid(), dir.File("dump.log").c_str()), 0);
        tries.After(*static_cast<CTQLOGReaderImp*>(getTQLOGReader()));
        done = true;
        if (scribbler.joinable()) scribbler.join();
        // The reader went on trying rather than taking the first look.
        EXPECT_GT(tries.Most(), 1u);
        if (!c.whileReading) {
            // Stuck odd: no oldest position can be paired with a count.
            EXPECT_EQ(lines, 0);
            EXPECT_EQ(test::ReadFile(dir.File("dump.log")), "");
        }
    }
}

// The record checks on a heap copy of the ring of exactly its size, where
// AddressSanitizer sees any byte read past either end.
TEST(ReaderFuzz, RecordChecksStayInsideAHeapRing) {
    FakeRegion region(kFuzzRing);
    ASSERT_TRUE(region.Ok());
    std::vector<unsigned char> pristine = RealBlock(region);
    Mutator mutator(kSeed + 1);
    for (int iteration = 0; iteration < kIterations; ++iteration) {
        SCOPED_TRACE("iteration " + std::to_string(iteration));
        std::vector<unsigned char> bytes(pristine);
        int count = 1 + static_cast<int>(mutator.Next(16));
        for (int m = 0; m < count; ++m) mutator.Mutate(bytes.data(), bytes.size());
        std::int32_t size = static_cast<std::int32_t>(kMinRingSize + mutator.Next(kFuzzRing - kMinRingSize + 1));
        auto* ring = new unsigned char[static_cast<std::size_t>(size)];
        std::memcpy(ring, bytes.data() + kHeaderSize, static_cast<std::size_t>(size));
        auto* block = new SHMLOGHEAD;
        std::memcpy(block, bytes.data(), sizeof(SHMLOGHEAD));

        std::int32_t position = mutator.Next(2) == 0 ? static_cast<std::int32_t>(mutator.Interesting())
                                                     : static_cast<std::int32_t>(mutator.Next(kFuzzRing));
        RingRecordCopy record;
        int steps = 0;
        while (steps < size / 8 + 2 && ReadRingRecord(ring, size, position, &record) == RingRead::kRecord) {
            ReadEntryName(block, record.moduleId);
            position = NextRingPosition(position, record.length, size);
            ++steps;
        }
        for (unsigned id = 0; id <= 256; ++id) EXPECT_LE(ReadEntryName(block, id).size(), 10u);
        delete block;
        delete[] ring;
    }
}

}  // namespace
}  // namespace tqlog

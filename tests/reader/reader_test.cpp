// The reader against regions laid out by the test: attach, module entries,
// and the ring read back as text lines, including damaged and hostile bytes.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "fake_region.h"
#include "platform/shared_mapping.h"
#include "reader/reader.h"
#include "util/time_value.h"

namespace tqlog {
namespace {

using test::FakePid;
using test::FakeRegion;

// Drives CTQLOGReaderImp over shared memory that the tests write themselves, and compares its
// answers with the bytes in the block. Line and Stamp build the expected text, ReadOne and ReadAll
// move the cursor, and ExpectNotAttached holds the answers of a reader with nothing mapped. Test
// and reader see the same memory, so a header, module entry or record can be changed under an
// attached reader. Names are looked up as they were at Attach, so modules are added before it;
// changed ring positions take effect through Rewind or SeekToEnd. ReadLine returning true with an
// untouched buffer means the end of the data, false means a refusal.
constexpr std::int32_t kRing = 4096;
constexpr std::int64_t kStart = 1700000000;

// Indexed by level, 0 to 5. The four-letter names carry a trailing blank so that each is five
// characters wide and the module name starts in the same column.
const char* const kLevels[] = {"TRACE", "DEBUG", "INFO ", "WARN ", "ERROR", "FATAL"};

// Whole seconds of the offset go into the calendar time and the rest is printed as milliseconds:
// 1250 adds one second to the start and prints ".250". The text begins with a blank, which
// separates it from the module name in Line.
std::string Stamp(std::int64_t startTime, std::uint32_t timeMs) {
    std::tm local{};
    // Local time, as in the reader's lines, so the expected text follows the time zone of the
    // machine that runs the test.
    LocalTime64(startTime + timeMs / 1000, &local);
    char text[64];
    std::snprintf(text, sizeof(text), " %02u-%02u %02u:%02u:%02u.%03u",
                  static_cast<unsigned>(local.tm_mon + 1), static_cast<unsigned>(local.tm_mday),
                  static_cast<unsigned>(local.tm_hour), static_cast<unsigned>(local.tm_min),
                  static_cast<unsigned>(local.tm_sec), static_cast<unsigned>(timeMs % 1000));
    return text;
}

// The text is appended as it is, including any line ending, since the reader adds and strips
// nothing.
std::string Line(int level, const std::string& module, std::uint32_t timeMs, const std::string& text,
                 std::int64_t startTime = kStart) {
    return std::string("[") + kLevels[level] + " " + module + Stamp(startTime, timeMs) + "] " + text;
}

// One ReadLine into a buffer cleared before; "" at the end of the data,
// and *ok the result.
std::string ReadOne(CTQLOGReaderImp& reader, bool* ok) {
    // The clearing is needed twice over: at the end of the data ReadLine leaves the buffer alone,
    // and a line that fills it gets no terminator. Passing 1023 of the 1024 bytes keeps a zero
    // behind even the longest result.
    char line[1024] = {};
    *ok = reader.ReadLine(line, 1023);
    return line;
}

// Every line from the cursor to the end; false when a read failed first.
bool ReadAll(CTQLOGReaderImp& reader, std::vector<std::string>* lines) {
    // A record takes at least 8 bytes, 7 before its text and the NUL behind it, so a ring of 4096
    // holds at most 512. The few calls beyond that leave room for the one that meets the end, and
    // a reader that goes round for ever fails the test instead of hanging it.
    for (int calls = 0; calls <= reader.GetRingSize() / 8 + 2; ++calls) {
        bool ok = false;
        std::string line = ReadOne(reader, &ok);
        if (!ok) return false;
        // A record with empty text still prints its bracketed head, so an empty line can only be
        // the end.
        if (line.empty()) return true;
        lines->push_back(line);
    }
    ADD_FAILURE() << "the reader never reached the end";
    return false;
}

// Without a mapping the calls give their invalid results: level 6, one above the last real level,
// id 255 and a null entry. The ring size of 0 proves little by itself, as an attached block
// without a ring reports it too.
void ExpectNotAttached(CTQLOGReaderImp& reader) {
    char line[16] = {};
    EXPECT_EQ(reader.GetRingSize(), 0);
    EXPECT_EQ(reader.GetModuleEntry(0), nullptr);
    EXPECT_EQ(reader.GetModuleLevel(0), 6);
    EXPECT_EQ(reader.GetModuleId("Main"), 255);
    EXPECT_FALSE(reader.SetAllModulesLevel(1));
    EXPECT_FALSE(reader.ReadLine(line, sizeof(line)));
}

TEST(ReaderAttach, ProcessWithoutRegionFailsAndLeavesNoObject) {
    CTQLOGReaderImp reader;
    int pid = FakePid(3);
    EXPECT_FALSE(reader.Attach(pid));
    ExpectNotAttached(reader);
    // A separate open looks for the object by name, because an attach that created what it did not
    // find would also leave the reader with nothing useful to show.
    platform::SharedMapping probe;
    EXPECT_FALSE(probe.Open(("Global\\tqlogbuffer" + FormatProcessId(pid)).c_str()));
}

// The three header fields are written into a valid block just before an attach, so each case
// differs from a good one in the field it names.
struct GeometryCase {
    const char* what;
    std::uint32_t magic;
    std::int32_t headerSize;
    std::int32_t ringSize;
};

TEST(ReaderAttach, RejectsBlocksWhoseSizesDoNotFitTheMapping) {
    // Windows sizes mapping objects in whole pages; with a ring that fills
    // the object's last page, one byte more lies outside it there as well.
    constexpr std::int32_t kPageRing = 2 * 4096 - 4 - kHeaderSize;
    // Header, 4 more bytes and kPageRing add up to exactly 8192, so kPageRing + 1 needs 8193. The
    // INT_MAX cases catch a sum done in 32 bits, which would wrap to a negative size and pass a
    // plain comparison with the mapping.
    const GeometryCase cases[] = {
        {"no magic", 0x12345678u, kHeaderSize, kPageRing},
        {"header too small", SHMLOGHEAD_MAGIC, kHeaderSize - 1, kPageRing},
        {"header zero", SHMLOGHEAD_MAGIC, 0, kPageRing},
        {"header huge", SHMLOGHEAD_MAGIC, INT_MAX, kPageRing},
        {"ring below the minimum", SHMLOGHEAD_MAGIC, kHeaderSize, kMinRingSize - 1},
        {"negative ring", SHMLOGHEAD_MAGIC, kHeaderSize, -1},
        {"ring larger than the mapping", SHMLOGHEAD_MAGIC, kHeaderSize, kPageRing + 1},
        {"ring sum wraps 32 bits", SHMLOGHEAD_MAGIC, kHeaderSize, INT_MAX},
        {"ring at the 32-bit limit", SHMLOGHEAD_MAGIC, kHeaderSize, INT_MAX - kHeaderSize},
    };
    FakeRegion region(kPageRing);
    ASSERT_TRUE(region.Ok());
    region.AddModule("Main");
    CTQLOGReaderImp reader;
    // Attaching to the good block first gives the first bad case a live mapping to drop, so a
    // failed attach that kept the old state would show up in ExpectNotAttached.
    ASSERT_TRUE(reader.Attach(region.Pid()));
    for (const GeometryCase& c : cases) {
        SCOPED_TRACE(c.what);
        region.Block()->magic = c.magic;
        region.Block()->headerSize = c.headerSize;
        region.Block()->ringSize = c.ringSize;
        EXPECT_FALSE(reader.Attach(region.Pid()));
        ExpectNotAttached(reader);
    }
    // A ring smaller than the mapping is mapped only as far as it says.
    region.Block()->magic = SHMLOGHEAD_MAGIC;
    region.Block()->headerSize = kHeaderSize;
    // The minimum itself is accepted, while the case list has one byte less refused.
    region.Block()->ringSize = kMinRingSize;
    EXPECT_TRUE(reader.Attach(region.Pid()));
    EXPECT_EQ(reader.GetRingSize(), kMinRingSize);
}

TEST(ReaderAttach, ModuleOperationsWorkOnTheSharedEntries) {
    FakeRegion region(kRing);
    ASSERT_TRUE(region.Ok());
    region.AddModule("Main");
    region.AddModule("net", 3, 1, 1, 0);
    // Nine characters are the longest name that still leaves room for a NUL in the ten-byte field.
    region.AddModule("ninechars", 0, 0, 0, 1);
    SHMLOGHEAD* block = region.Block();
    CTQLOGReaderImp reader;
    ASSERT_TRUE(reader.Attach(region.Pid()));

    EXPECT_EQ(reader.GetModuleId("Main"), 0);
    EXPECT_EQ(reader.GetModuleId("net"), 1);
    EXPECT_EQ(reader.GetModuleId("ninechars"), 2);
    EXPECT_EQ(reader.GetModuleId("Net"), 255);  // case-sensitive
    EXPECT_EQ(reader.GetModuleId("ne"), 255);   // whole names only
    EXPECT_EQ(reader.GetModuleId(nullptr), 255);
    EXPECT_EQ(reader.GetModuleId(""), 255);
    EXPECT_EQ(reader.GetRingSize(), kRing);

    EXPECT_EQ(reader.GetModuleLevel(1), 3);
    EXPECT_EQ(reader.GetModuleEnabled(2), 0);
    EXPECT_TRUE(reader.SetModuleLevel(1, 1));
    // Read through the region's own view, which shows that the setter wrote to shared memory and
    // not to a copy.
    EXPECT_EQ(block->modules[1].level, 1);
    EXPECT_TRUE(reader.SetModuleEnabled(2, 1));
    EXPECT_EQ(block->modules[2].enabled, 1);

    // Ids at and above the count are refused and change nothing.
    EXPECT_EQ(reader.GetModuleLevel(3), 6);
    EXPECT_EQ(reader.GetModuleEnabled(3), 0);
    EXPECT_FALSE(reader.SetModuleLevel(3, 1));
    EXPECT_FALSE(reader.SetModuleEnabled(3, 1));
    // 255 is what GetModuleId returns for an unknown name, so its result can be passed straight on
    // and is refused here.
    EXPECT_FALSE(reader.SetModuleLevel(255, 1));
    EXPECT_EQ(block->modules[3].level, 0);
    EXPECT_EQ(block->modules[3].enabled, 0);

    // Level 6 may be set, and it is also what GetModuleLevel returns for a bad id. A 6 read back
    // is therefore no proof of failure.
    EXPECT_TRUE(reader.SetAllModulesLevel(6));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(block->modules[i].level, 6) << i;
    EXPECT_EQ(block->modules[3].level, 0);

    // The reader's entries are those of its own view of the same bytes.
    EXPECT_EQ(reader.GetModuleEntry(255), nullptr);
    ModuleEntry* net = reader.GetModuleEntry(1);
    ASSERT_NE(net, nullptr);
    EXPECT_STREQ(net->name, "net");
    net->enabled = 0;
    EXPECT_EQ(block->modules[1].enabled, 0);
    // GetModuleEntry does not stop at the module count as the level calls do: with three modules,
    // index 3 gives the zeroed slot behind them. A caller has to check the count itself.
    ModuleEntry* beyond = reader.GetModuleEntry(3);
    ASSERT_EQ(beyond, net + 2);
    const ModuleEntry zero{};
    EXPECT_EQ(std::memcmp(beyond, &zero, sizeof(zero)), 0);

    // A module registered after the attach: found by id at once, by name
    // only after the next attach.
    region.AddModule("late");
    EXPECT_EQ(reader.GetModuleId("late"), 255);
    // The same call gave 6 before; the id is now checked against the count that stands in the
    // shared block at this moment.
    EXPECT_EQ(reader.GetModuleLevel(3), 2);
    ASSERT_TRUE(reader.Attach(region.Pid()));
    EXPECT_EQ(reader.GetModuleId("late"), 3);
}

TEST(ReaderAttach, ANameFieldWithoutTerminatorIsReadToItsEndOnly) {
    FakeRegion region(kRing);
    ASSERT_TRUE(region.Ok());
    region.AddModule("Main");
    std::memset(region.Block()->modules[0].name, 'x', sizeof(ModuleEntry::name));
    region.Block()->modules[0].level = 0x41;  // not a NUL behind the name either
    region.Append("hello", 0, 2, 0);
    CTQLOGReaderImp reader;
    ASSERT_TRUE(reader.Attach(region.Pid()));
    // Ten characters fill the field. A search that ran past it would take in at least the 0x41 and
    // no longer match.
    EXPECT_EQ(reader.GetModuleId("xxxxxxxxxx"), 0);
    bool ok = false;
    EXPECT_EQ(ReadOne(reader, &ok), Line(2, "xxxxxxxxxx", 0, "hello"));
    EXPECT_TRUE(ok);
}

TEST(ReaderAttach, ALaterAttachForgetsTheNamesOfTheEarlierProcess) {
    FakeRegion first(kRing, 0);
    FakeRegion second(0, 1);
    ASSERT_TRUE(first.Ok());
    ASSERT_TRUE(second.Ok());
    first.AddModule("Main");
    first.AddModule("alpha");
    second.AddModule("Main");
    second.AddModule("beta");
    CTQLOGReaderImp reader;
    ASSERT_TRUE(reader.Attach(first.Pid()));
    // "alpha" and "beta" both have id 1 in their own regions, so a name left over from the first
    // attach would give a plausible but wrong id.
    EXPECT_EQ(reader.GetModuleId("alpha"), 1);
    ASSERT_TRUE(reader.Attach(second.Pid()));
    EXPECT_EQ(reader.GetModuleId("alpha"), 255);
    EXPECT_EQ(reader.GetModuleId("beta"), 1);
    EXPECT_EQ(reader.GetRingSize(), 0);

    // A failed attach leaves the reader not attached, knowing no names.
    EXPECT_FALSE(reader.Attach(FakePid(2)));
    ExpectNotAttached(reader);
    EXPECT_EQ(reader.GetModuleId("beta"), 255);
}

TEST(ReaderAttach, ABlockWithoutRingHasNoRecords) {
    FakeRegion region(0);
    ASSERT_TRUE(region.Ok());
    region.AddModule("Main");
    CTQLOGReaderImp reader;
    ASSERT_TRUE(reader.Attach(region.Pid()));
    EXPECT_EQ(reader.GetRingSize(), 0);
    EXPECT_EQ(reader.GetModuleId("Main"), 0);
    reader.Rewind();
    char line[8];
    // The filler shows that the end of the data writes nothing, not even a terminator; callers
    // must clear the buffer to recognise it.
    std::memset(line, 'Z', sizeof(line));
    EXPECT_TRUE(reader.ReadLine(line, sizeof(line)));
    EXPECT_EQ(line[0], 'Z');
}

TEST(ReaderLines, RecordsComeBackInOrderInTheReadersLayout) {
    // 14:07:08 local time on 5 March, as in the layout's own example.
    std::tm when{};
    when.tm_year = 2024 - 1900;
    when.tm_mon = 2;
    when.tm_mday = 5;
    when.tm_hour = 14;
    when.tm_min = 7;
    when.tm_sec = 8;
    // Lets mktime work out whether daylight saving applies on that date, so the hour stays 14 in
    // any time zone.
    when.tm_isdst = -1;
    std::int64_t start = static_cast<std::int64_t>(std::mktime(&when));
    FakeRegion region(kRing, 0, start);
    ASSERT_TRUE(region.Ok());
    region.AddModule("Main");
    region.AddModule("net");

    CTQLOGReaderImp reader;
    ASSERT_TRUE(reader.Attach(region.Pid()));
    reader.Rewind();
    char untouched[4] = {'Z', 'Z', 'Z', 'Z'};
    EXPECT_TRUE(reader.ReadLine(untouched, sizeof(untouched)));  // empty ring: the end
    EXPECT_EQ(untouched[0], 'Z');

    region.Append("hello", 0, 2, 1250);
    region.Append("two\r\n", 1, 4, 259200000u + 7);  // 3 days later
    // The largest 32-bit offset, 4294967 seconds and 295 milliseconds. Handled as a signed number
    // it would be negative and give a time before the start.
    region.Append("three", 0, 0, 0xFFFFFFFFu);
    std::vector<std::string> lines;
    ASSERT_TRUE(ReadAll(reader, &lines));
    ASSERT_EQ(lines.size(), 3u);
    // Written out in full so that the layout is checked without Line, which could share a mistake
    // with the reader. The start at 14:07:08 plus 1250 ms gives 14:07:09.250.
    EXPECT_EQ(lines[0], "[INFO  Main 03-05 14:07:09.250] hello");
    EXPECT_EQ(lines[1], Line(4, "net", 259200007u, "two\r\n", start));
    EXPECT_EQ(lines[2], Line(0, "Main", 0xFFFFFFFFu, "three", start));
    // The cursor waits on the end marker for the next record.
    region.Append("four", 1, 5, 0);
    bool ok = false;
    EXPECT_EQ(ReadOne(reader, &ok), Line(5, "net", 0, "four", start));
    EXPECT_EQ(ReadOne(reader, &ok), "");
    EXPECT_TRUE(ok);
}

TEST(ReaderLines, TheBufferSizeBoundsTheLine) {
    FakeRegion region(kRing);
    ASSERT_TRUE(region.Ok());
    region.AddModule("Main");
    region.Append("hello", 0, 2, 0);
    std::string full = Line(2, "Main", 0, "hello");
    CTQLOGReaderImp reader;
    ASSERT_TRUE(reader.Attach(region.Pid()));

    char buffer[64];
    EXPECT_FALSE(reader.ReadLine(nullptr, 10));
    EXPECT_FALSE(reader.ReadLine(buffer, 0));
    EXPECT_FALSE(reader.ReadLine(buffer, -5));

    std::memset(buffer, 'Z', sizeof(buffer));
    ASSERT_TRUE(reader.ReadLine(buffer, 10));
    // The ten bytes are "[INFO  Mai" with no terminator among them, hence the string built with an
    // explicit length.
    EXPECT_EQ(std::string(buffer, 10), full.substr(0, 10));
    EXPECT_EQ(buffer[10], 'Z');

    reader.Rewind();
    std::memset(buffer, 'Z', sizeof(buffer));
    ASSERT_TRUE(reader.ReadLine(buffer, 60));
    EXPECT_EQ(std::string(buffer), full);
    // The line has 37 characters; the rest of the given size, bytes 37 to 59, is zeroed and byte
    // 60 is not touched.
    for (int i = static_cast<int>(full.size()); i < 60; ++i) EXPECT_EQ(buffer[i], 0) << i;
    EXPECT_EQ(buffer[60], 'Z');
}

TEST(ReaderLines, ModulesWithoutEntryPrintAnEmptyName) {
    FakeRegion region(kRing);
    ASSERT_TRUE(region.Ok());
    region.AddModule("Main");
    // An id without an entry costs only the name; the record is still delivered, unlike one with a
    // level out of range.
    region.Append("beyond", 7, 2, 0);
    region.Append("none", 255, 2, 0);
    CTQLOGReaderImp reader;
    ASSERT_TRUE(reader.Attach(region.Pid()));
    std::vector<std::string> lines;
    ASSERT_TRUE(ReadAll(reader, &lines));
    ASSERT_EQ(lines.size(), 2u);
    // "[INFO", three blanks, then the time stamp.
    EXPECT_EQ(lines[0].substr(0, 8), "[INFO   ");
    EXPECT_NE(lines[0][8], ' ');
    EXPECT_EQ(lines[0], Line(2, "", 0, "beyond"));
    EXPECT_EQ(lines[1], Line(2, "", 0, "none"));
}

int SequenceOf(const std::string& line) {
    // The bracket ties the match to the end of the head. The pattern is six characters long, so at
    // + 6 is the first digit, and atoi stops at the blank behind the number.
    std::size_t at = line.find("] seq ");
    return at == std::string::npos ? -1 : std::atoi(line.c_str() + at + 6);
}

TEST(ReaderLines, AfterWrapsEveryKeptRecordComesOutOnceOldestFirst) {
    FakeRegion region(kRing);
    ASSERT_TRUE(region.Ok());
    region.AddModule("Main");
    CTQLOGReaderImp reader;
    ASSERT_TRUE(reader.Attach(region.Pid()));
    const int total = 1000;
    for (int i = 0; i < total; ++i) {
        // Lengths from 5 to 200 bytes, so the laps end at varying offsets.
        std::string text = "seq " + std::to_string(i) + " " + std::string(static_cast<std::size_t>(i * 37 % 196), 'p');
        region.Append(text, 0, static_cast<unsigned char>(i % 6), static_cast<std::uint32_t>(i));
        // Reading back only at every 97th record and at the last keeps the test quick while still
        // catching the ring in different states of its laps.
        if (i % 97 != 0 && i != total - 1) continue;
        SCOPED_TRACE(i);
        reader.Rewind();
        std::vector<std::string> lines;
        ASSERT_TRUE(ReadAll(reader, &lines));
        ASSERT_FALSE(lines.empty());
        for (std::size_t k = 0; k < lines.size(); ++k) {
            // Counts back from the newest record: with i = 194 and 30 lines the first must be 165
            // and the last 194. A gap, a repeat or a missing newest record all break the match.
            int expected = i - static_cast<int>(lines.size()) + 1 + static_cast<int>(k);
            ASSERT_EQ(SequenceOf(lines[k]), expected) << lines[k];
        }
        if (i > 100) {
            EXPECT_GT(SequenceOf(lines.front()), 0);  // wrapped: the first are gone
        }
    }

    reader.SeekToEnd();
    bool ok = false;
    EXPECT_EQ(ReadOne(reader, &ok), "");
    EXPECT_TRUE(ok);
    region.Append("seq 1000 after", 0, 2, 0);
    EXPECT_EQ(SequenceOf(ReadOne(reader, &ok)), 1000);
    EXPECT_EQ(ReadOne(reader, &ok), "");
    EXPECT_TRUE(ok);
}

// The function gets the first byte of a record: the length is at 0, the level at 2, and the text
// starts at 7 with a NUL behind it.
struct DamageCase {
    const char* what;
    void (*damage)(unsigned char* record);
};

TEST(ReaderLines, ADamagedRecordStopsReadingUntilTheCursorMoves) {
    // "second record" has 13 bytes. Length 12 makes the reader expect the NUL where the last "d"
    // stands, and length 16 puts the real NUL inside the text, so both fail although only the
    // length is wrong.
    const DamageCase cases[] = {
        {"level 6", [](unsigned char* r) { r[2] = 6; }},
        {"level 255", [](unsigned char* r) { r[2] = 255; }},
        {"NUL inside the text", [](unsigned char* r) { r[7 + 1] = 0; }},
        {"no NUL behind the text", [](unsigned char* r) { r[7 + r[0]] = 'x'; }},
        {"length one short", [](unsigned char* r) { r[0] = static_cast<unsigned char>(r[0] - 1); }},
        {"length longer", [](unsigned char* r) { r[0] = static_cast<unsigned char>(r[0] + 3); }},
        // Caught half-written: a length in place before its text.
        {"text not yet there", [](unsigned char* r) { std::memset(r + 7, 0, r[0]); }},
    };
    for (const DamageCase& c : cases) {
        SCOPED_TRACE(c.what);
        FakeRegion region(kRing);
        ASSERT_TRUE(region.Ok());
        region.AddModule("Main");
        region.Append("first", 0, 2, 0);
        // Taken before the append, the write position is the offset at which the next record will
        // start.
        std::int32_t second = region.Writer().WritePos();
        region.Append("second record", 0, 2, 0);
        region.Append("third", 0, 2, 0);
        c.damage(region.Ring() + second);

        CTQLOGReaderImp reader;
        ASSERT_TRUE(reader.Attach(region.Pid()));
        reader.Rewind();
        bool ok = false;
        EXPECT_EQ(ReadOne(reader, &ok), Line(2, "Main", 0, "first"));
        EXPECT_FALSE(reader.ReadLine(std::vector<char>(64).data(), 64));
        // The second refusal shows that the cursor stays on the damage. This holds because nothing
        // is written in between; a reader may go back to the oldest record once the writer moves
        // on.
        EXPECT_FALSE(reader.ReadLine(std::vector<char>(64).data(), 64));
        reader.Rewind();
        EXPECT_EQ(ReadOne(reader, &ok), Line(2, "Main", 0, "first"));
        EXPECT_TRUE(ok);
        reader.SeekToEnd();
        EXPECT_EQ(ReadOne(reader, &ok), "");
        EXPECT_TRUE(ok);
    }
}

TEST(ReaderLines, PositionsOutsideTheRingMakeReadLineFail) {
    // kRing - kRingWrapMargin is the first position too close to the end for a record to start at;
    // the one just below it is tried after the loop.
    const std::int32_t positions[] = {-1, INT_MIN, kRing, kRing - kRingWrapMargin, kRing - 1, INT_MAX};
    FakeRegion region(kRing);
    ASSERT_TRUE(region.Ok());
    region.AddModule("Main");
    region.Append("kept", 0, 2, 0);
    CTQLOGReaderImp reader;
    ASSERT_TRUE(reader.Attach(region.Pid()));
    char line[64];
    for (std::int32_t position : positions) {
        SCOPED_TRACE(position);
        region.Block()->oldestPos = position;
        // Clears the bad value that the previous case left, so that the oldest position alone is
        // wrong for the first half of the case. Rewind takes the one, SeekToEnd the other.
        region.Block()->writePos = 0;
        reader.Rewind();
        EXPECT_FALSE(reader.ReadLine(line, sizeof(line)));
        reader.SeekToEnd();  // a good position repairs the cursor
        EXPECT_TRUE(reader.ReadLine(line, sizeof(line)));
        region.Block()->writePos = position;
        reader.SeekToEnd();
        EXPECT_FALSE(reader.ReadLine(line, sizeof(line)));
    }
    // The last position a record may start at is still read.
    region.Block()->oldestPos = kRing - kRingWrapMargin - 1;
    reader.Rewind();
    // The write position still holds INT_MAX from the last case, and the read succeeds all the
    // same: the cursor's own position decides here.
    EXPECT_TRUE(reader.ReadLine(line, sizeof(line)));
}

TEST(ReaderLines, ARingWhoseRecordsLoopEndsWithFalse) {
    // Records all the way round and no end marker: the chain from 0 wraps
    // back to 0 for ever.
    FakeRegion region(kRing);
    ASSERT_TRUE(region.Ok());
    region.AddModule("Main");
    int records = 0;
    // The second condition lets the loop begin at 0, which is also where it must stop. Each record
    // has 20 bytes of text, so its NUL lies at 7 + 20 = 27.
    for (std::int32_t p = 0; p != 0 || records == 0; p = NextRingPosition(p, 20, kRing)) {
        unsigned char* r = region.Ring() + p;
        r[0] = 20;
        r[1] = 0;
        r[2] = 2;
        std::memset(r + 3, 0, 4);
        std::memset(r + 7, 'a', 20);
        r[27] = 0;
        ++records;
    }
    region.Block()->oldestPos = 0;
    // Both positions are equal, as in an empty ring, yet lines must come out: the reader cannot
    // take a cursor standing at the write position for the end.
    region.Block()->writePos = 0;
    CTQLOGReaderImp reader;
    ASSERT_TRUE(reader.Attach(region.Pid()));
    // The second pass shows that Rewind makes the whole ring readable again after the refusal.
    for (int pass = 0; pass < 2; ++pass) {
        reader.Rewind();
        int lines = 0;
        bool ended = false;
        for (int calls = 0; calls < kRing / 8 + 2; ++calls) {
            char line[64] = {};
            if (!reader.ReadLine(line, sizeof(line))) {
                ended = true;
                break;
            }
            ASSERT_NE(line[0], 0);
            ++lines;
        }
        EXPECT_TRUE(ended);
        // The reader has to stop by itself after one lap. One line fewer than there are records is
        // allowed, one more would mean a record came out twice.
        EXPECT_LE(lines, records);
        EXPECT_GE(lines, records - 1);
    }
}

}  // namespace
}  // namespace tqlog

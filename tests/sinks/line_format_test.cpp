// The text line layout shared by the debugger, console and file sinks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "sinks/line_format.h"
#include "sinks/sink_fixtures.h"

namespace tqlog {
namespace {

// Builds a record whose time is always 2026-03-14 15:09:26 local time, so expected lines can spell
// out "03-14 15:09:26" in whatever time zone the test runs. The record starts zeroed and strncpy
// leaves the last byte of the text alone, so a text too long for the field is cut but still
// terminated.
TQLogData Record(std::uint8_t level, std::uint32_t threadId, std::int32_t usec, const char* text) {
    TQLogData record{};
    record.level = level;
    record.timeSec = static_cast<std::int32_t>(test::LocalSeconds(2026, 3, 14, 15, 9, 26));
    record.timeUsec = usec;
    record.threadId = threadId;
    std::strncpy(record.text, text, sizeof(record.text) - 1);
    // Measured on the stored copy, so a cut text gets the length of what was kept.
    record.length = static_cast<std::int32_t>(std::strlen(record.text));
    return record;
}

// Formats into a buffer of kLineBufferSize and checks that the returned length is that of the
// terminated string. This holds only for lines that fit, so the test of a cut line calls
// FormatLogLine itself.
std::string Format(const TQLogData& record, const char* module) {
    char line[kLineBufferSize];
    int length = FormatLogLine(record, module, line, sizeof(line));
    EXPECT_EQ(length, static_cast<int>(std::strlen(line)));
    return line;
}

// Each case is one record and its whole expected line. A thread id of 0 drops the parenthesised
// field altogether; other ids are padded to eight hex digits, so 0x1A2B gives (00001A2B).
TEST(LineFormat, TemplatesAndFields) {
    struct Case {
        // One byte wide: a level of 300 stored here becomes 300 - 256 = 44, hence the case that
        // prints L044.
        std::uint8_t level;
        std::uint32_t threadId;
        std::int32_t usec;
        const char* module;
        const char* text;
        const char* expected;
    } cases[] = {
        {2, 0x1A2B, 535123, "Net", "connected\r\n", "[INFO  Net] (00001A2B)03-14 15:09:26.535: connected\r\n"},
        {2, 0, 535123, "Net", "connected\r\n", "[INFO  Net] 03-14 15:09:26.535: connected\r\n"},
        {2, 1, 0, "Net", "x", "[INFO  Net] (00000001)03-14 15:09:26.000: x"},
        {2, 0xFFFFFFFFu, 0, "Net", "x", "[INFO  Net] (FFFFFFFF)03-14 15:09:26.000: x"},
        // Milliseconds are rounded down, never carried into the second.
        {0, 0, 999999, "Main", "t", "[TRACE Main] 03-14 15:09:26.999: t"},
        {1, 0, 1999, "Main", "d", "[DEBUG Main] 03-14 15:09:26.001: d"},
        {3, 0, 0, "Main", "w", "[WARN  Main] 03-14 15:09:26.000: w"},
        {4, 0, 0, "Main", "e", "[ERROR Main] 03-14 15:09:26.000: e"},
        {5, 0, 0, "Main", "f", "[FATAL Main] 03-14 15:09:26.000: f"},
        // Levels without a name keep the five-character column.
        {6, 0, 0, "Main", "six", "[L006  Main] 03-14 15:09:26.000: six"},
        {44, 0, 0, "Main", "300", "[L044  Main] 03-14 15:09:26.000: 300"},
        {255, 0, 0, "Main", "-1", "[L255  Main] 03-14 15:09:26.000: -1"},
        {2, 0, 0, "ABCDEFGHI", "nine", "[INFO  ABCDEFGHI] 03-14 15:09:26.000: nine"},
        // The text is data, never a format.
        {2, 0, 0, "Main", "%d %s %n %%", "[INFO  Main] 03-14 15:09:26.000: %d %s %n %%"},
        {2, 0, 0, "Main", "", "[INFO  Main] 03-14 15:09:26.000: "},
        {2, 0, 0, "", "no module", "[INFO  ] 03-14 15:09:26.000: no module"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Format(Record(c.level, c.threadId, c.usec, c.text), c.module), c.expected)
            << "level " << int(c.level) << " text " << c.text;
    }
}

// Covers both ends of the year, where a month left counting from 0 would show as 00 or 11 instead
// of 01 or 12.
TEST(LineFormat, LocalDateAndTime) {
    TQLogData record = Record(2, 0, 0, "y");
    record.timeSec = static_cast<std::int32_t>(test::LocalSeconds(2027, 1, 1, 0, 1, 0));
    EXPECT_EQ(Format(record, "Main"), "[INFO  Main] 01-01 00:01:00.000: y");
    record.timeSec = static_cast<std::int32_t>(test::LocalSeconds(2026, 12, 31, 23, 59, 59));
    EXPECT_EQ(Format(record, "Main"), "[INFO  Main] 12-31 23:59:59.000: y");
}

TEST(LineFormat, LongestLineFitsAndUnterminatedTextStopsAt255) {
    TQLogData record = Record(4, 0xDEADBEEF, 999000, "");
    // No NUL anywhere in the text: at most 255 of its bytes are printed.
    std::memset(record.text, 'x', sizeof(record.text));
    record.length = 255;
    std::string line = Format(record, "ABCDEFGHI");
    // 48 characters of prefix and 255 of text: 18 for the level and module with their brackets and
    // space, 10 for the thread id, 20 for the time up to the blank after the colon.
    EXPECT_EQ(line.size(), 303u);
    EXPECT_EQ(line.substr(0, 48), "[ERROR ABCDEFGHI] (DEADBEEF)03-14 15:09:26.999: ");
    EXPECT_EQ(line.substr(48), std::string(255, 'x'));
}

// As with snprintf, the result is the length the whole line would have, here 38, while the buffer
// of 10 receives 9 characters and the terminator. A caller sees the cut by comparing the result
// with its room.
TEST(LineFormat, CutLineReportsItsFullLength) {
    TQLogData record = Record(2, 0, 0, "hello");
    char small[10];
    int length = FormatLogLine(record, "Main", small, sizeof(small));
    EXPECT_EQ(length, static_cast<int>(std::strlen("[INFO  Main] 03-14 15:09:26.000: hello")));
    EXPECT_STREQ(small, "[INFO  Ma");
}

// The line is written field by field where its numbers fit their digits and
// it fits the buffer; whatever the fields and the room, it is byte for byte
// what snprintf makes of the layout.
TEST(LineFormat, EveryLineIsWhatSnprintfMakesOfTheLayout) {
    const std::string longText(300, 't');
    const std::string longModule(40, 'M');
    const struct {
        const char* what;
        std::uint32_t threadId;
        std::int32_t usec;
        int month, day, hour;  // std::tm fields, month counted from 0
        const char* module;
        const char* text;
    } cases[] = {
        {"usual", 0, 535123, 2, 14, 15, "Net", "connected"},
        {"thread id", 0x00AB12CD, 999999, 11, 31, 23, "Net", "x"},
        {"hour past two digits", 0, 0, 0, 1, 123, "Net", "x"},
        {"month past two digits", 7, 0, 120, 9, 0, "Net", "x"},
        {"negative microseconds", 0, -5000, 2, 14, 15, "Net", "x"},
        {"a million microseconds", 0, 1000000, 2, 14, 15, "Net", "x"},
        {"long module", 0, 0, 2, 14, 15, longModule.c_str(), "x"},
        {"text past 255", 1, 0, 2, 14, 15, "Net", longText.c_str()},
        {"empty", 0, 0, 2, 14, 15, "", ""},
    };
    for (const auto& c : cases) {
        for (std::uint8_t level : {std::uint8_t{2}, std::uint8_t{0}, std::uint8_t{77}}) {
            // The text is copied in afterwards, so length stays 0 here: the expected line depends
            // on the text up to its terminator, not on that field.
            TQLogData record = Record(level, c.threadId, c.usec, "");
            std::strncpy(record.text, c.text, sizeof(record.text) - 1);
            std::tm local{};
            local.tm_mon = c.month;
            local.tm_mday = c.day;
            local.tm_hour = c.hour;
            local.tm_min = 59;
            // The highest value std::tm allows, a leap second, which still fits two digits.
            local.tm_sec = 60;
            // Room for a five-character level name and its terminator. LevelName may build the
            // name here, so the array has to live as long as levelName is used.
            char scratch[6];
            char expected[600];
            const char* levelName = LevelName(level, scratch);
            const auto month = static_cast<unsigned>(c.month + 1);
            const auto day = static_cast<unsigned>(c.day);
            const auto hour = static_cast<unsigned>(c.hour);
            // The odd cases outgrow three digits here: 1000000 / 1000 is 1000, and -5000 / 1000 is
            // -5, which as unsigned prints as a ten-digit number where unsigned has 32 bits.
            const auto millis = static_cast<unsigned>(c.usec / 1000);
            const int whole =
                c.threadId != 0
                    ? std::snprintf(expected, sizeof(expected), "[%s %s] (%.8X)%02u-%02u %02u:%02u:%02u.%03u: %.255s",
                                    levelName, c.module, static_cast<unsigned>(c.threadId), month, day, hour, 59u,
                                    60u, millis, record.text)
                    : std::snprintf(expected, sizeof(expected), "[%s %s] %02u-%02u %02u:%02u:%02u.%03u: %.255s",
                                    levelName, c.module, month, day, hour, 59u, 60u, millis, record.text);
            ASSERT_GT(whole, 0);
            // With a room of exactly whole, the terminator costs the last character; whole + 1 is
            // the smallest room that takes the complete line.
            for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{7}, static_cast<std::size_t>(whole),
                                     static_cast<std::size_t>(whole) + 1, sizeof(expected)}) {
                SCOPED_TRACE(std::string(c.what) + ", level " + std::to_string(level) + ", room " +
                             std::to_string(size));
                // One byte more than the largest room tried, so that line[size] exists for every
                // size.
                char line[sizeof(expected) + 1];
                std::memset(line, '#', sizeof(line));
                EXPECT_EQ(FormatLogLineAt(record, local, c.module, line, size), whole);
                // With no room not even a terminator may be written, so there is no string to
                // compare; the check of line[size] then looks at the first byte.
                if (size > 0) {
                    std::string cut(expected, std::min(size - 1, static_cast<std::size_t>(whole)));
                    EXPECT_EQ(std::string(line), cut);
                }
                EXPECT_EQ(line[size], '#');  // nothing past the room
            }
        }
    }
}

}  // namespace
}  // namespace tqlog

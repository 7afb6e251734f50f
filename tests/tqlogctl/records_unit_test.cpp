// tqlogctl's pure record code, linked from tqlogctl_core: times, escapes,
// levels, filters and formats, without a host or the binary.
#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <string>

#include "exit_codes.h"
#include "records/cursor.h"
#include "records/escape.h"
#include "records/levels.h"
#include "records/local_time.h"
#include "records/record_filter.h"
#include "records/record_format.h"

namespace tqlogctl {
namespace {

// The record starts zeroed and both copies stop one byte short of their field, so a module name or
// text that is too long is cut and still ends in a NUL. The fixed 535 milliseconds come back in
// the expected lines and cursors further down.
TQLogRecord MakeRecord(unsigned level, const char* module, const char* text, unsigned seconds = 1773497366) {
    TQLogRecord record{};
    record.timeSec = seconds;
    record.timeMs = 535;
    record.level = level;
    std::strncpy(record.moduleName, module, sizeof(record.moduleName) - 1);
    std::strncpy(record.text, text, sizeof(record.text) - 1);
    // Measured on the copied field, not on the argument, so the length stays right when the text
    // was cut.
    record.length = static_cast<unsigned>(std::strlen(record.text));
    return record;
}

TEST(TimePoints, RelativeAbsoluteAndRefused) {
    const std::int64_t now = 1773497366;  // 2026-03-14T14:09:26Z
    // Returns the parser's verdict and also checks that a refusal explains itself in the error.
    // The check is an EXPECT, so the caller still gets its answer and can name the failing row.
    auto parse = [now](const char* text, TimePoint* point) {
        std::string error;
        bool parsed = ParseTimePoint(text, now, point, &error);
        EXPECT_TRUE(parsed || error.find("is not a time") != std::string::npos) << text << ": " << error;
        return parsed;
    };
    // Points of their own: relative to now, or with an offset.
    struct Exact {
        const char* text;
        std::int64_t ms;
        // True only where the text itself writes a fraction of a second. A plain "now" or a
        // relative time is exact to the second.
        bool toTheMillisecond;
    };
    // A time with an offset is turned into UTC: 15:09:26+01:00 is 14:09:26Z, which is now. Seconds
    // left out count as zero, so 09:09-05:00 is 14:09:00Z, 26 seconds before now. A blank may
    // stand between number and unit: "-2 days" is 2 * 86400 = 172800 seconds back.
    for (const Exact& c : {Exact{"now", now * 1000, false}, Exact{"-30s", (now - 30) * 1000, false},
                           Exact{"-10m", (now - 600) * 1000, false}, Exact{"-5min", (now - 300) * 1000, false},
                           Exact{"-2h", (now - 7200) * 1000, false}, Exact{"+1h", (now + 3600) * 1000, false},
                           Exact{"-1d", (now - 86400) * 1000, false}, Exact{"-2 days", (now - 172800) * 1000, false},
                           Exact{"-1w", (now - 604800) * 1000, false},
                           Exact{"2026-03-14T15:09:26+01:00", now * 1000, false},
                           Exact{"2026-03-14T15:09:26.535+01:00", now * 1000 + 535, true},
                           Exact{"2026-03-14 14:09:26Z", now * 1000, false},
                           Exact{"2026-03-14T09:09-05:00", (now - 26) * 1000, false}}) {
        TimePoint point;
        // ASSERT ends the test here, because after a refusal the point holds nothing worth
        // comparing.
        ASSERT_TRUE(parse(c.text, &point)) << c.text;
        EXPECT_EQ(point.ms, c.ms) << c.text;
        EXPECT_EQ(point.toTheMillisecond, c.toTheMillisecond) << c.text;
    }
    // Local times read back as they were written; days start at midnight.
    struct Local {
        const char* text;
        // The offset is left out of the expected start, so the rows hold in whatever time zone the
        // machine is set to.
        std::string iso;  // the start of IsoTime of the point
    };
    // Both dates are derived from the fixed now by way of local time, not from the clock of the
    // machine. Ten hours east of UTC, for example, today is already 2026-03-15, and the expected
    // values move with it.
    const std::string today = IsoTime(now, 0).substr(0, 10);
    const std::string yesterday = IsoTime(now - 86400, 0).substr(0, 10);
    for (const Local& c : {Local{"2026-03-14 15:09:26", "2026-03-14T15:09:26.000"},
                           Local{"2026-03-14T15:09", "2026-03-14T15:09:00.000"},
                           Local{"2026-03-14 15:09:26.250", "2026-03-14T15:09:26.250"},
                           Local{"2026-12-25", "2026-12-25T00:00:00.000"}, Local{"07:05", today + "T07:05:00.000"},
                           Local{"today", today + "T00:00:00.000"}, Local{"yesterday", yesterday + "T00:00:00.000"}}) {
        TimePoint point;
        ASSERT_TRUE(parse(c.text, &point)) << c.text;
        // IsoTime takes seconds and milliseconds apart, so the point is split: a fraction of .250
        // leaves 250 as the remainder. The split relies on times after 1970, since the remainder
        // of a negative number would be negative.
        EXPECT_EQ(IsoTime(point.ms / 1000, static_cast<unsigned>(point.ms % 1000)).substr(0, c.iso.size()), c.iso)
            << c.text;
    }
    // The whole string has to be a time: a leading blank or trailing words refuse it. "-5" has no
    // unit and "-5x" an unknown one. 2026-02-30 has the right shape but is not in the calendar, so
    // days are checked against their month.
    for (const char* bad : {"", "soon", "-5", "-5x", "25:00", "12:60", "2026-13-01 10:00", "2026-02-30",
                            "12:00:61", " 12:00", "2026-03-14T10:00:00 junk"}) {
        TimePoint point;
        EXPECT_FALSE(parse(bad, &point)) << bad;
    }
}

TEST(TimePoints, IsoTimeCarriesMillisecondsAndTheOffset) {
    // 1535 is more than a full second. The pattern wants exactly three digits, .535, and leaves
    // the digits of the seconds open.
    const std::string iso = IsoTime(1773497366, 1535);
    EXPECT_TRUE(std::regex_match(iso, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.535[+-]\d\d:\d\d)"))) << iso;
    long offset = UtcOffsetSeconds(1773497366);
    // "2026-03-14T14:09:26.535" is 23 characters long, so the sign stands at index 23, the hours
    // at 24 and, after the colon, the minutes at 27. A change to the layout of IsoTime moves all
    // three.
    char sign = iso[23];
    int hours = std::stoi(iso.substr(24, 2));
    int minutes = std::stoi(iso.substr(27, 2));
    // The sign covers hours and minutes together: -03:30 is -(10800 + 1800) = -12600 seconds.
    // Applied to the hours alone it would give -9000.
    EXPECT_EQ((sign == '-' ? -1 : 1) * (hours * 3600 + minutes * 60), offset) << iso;
}

TEST(Escapes, ControlBytesAreShownAsHex) {
    // The two functions differ in what they let through. A name must stay on one line, so tabs and
    // line breaks are escaped too; a text keeps tabs, line feeds and a carriage return that is
    // directly followed by a line feed.
    struct Case {
        const char* in;
        const char* name;
        const char* text;
    };
    // A carriage return alone is escaped in a text as well, since it would let a terminator
    // overwrite the line. Bytes are judged as UTF-8 characters: c2 9b is a control character and
    // both its bytes are shown, while c2 a0 and c3 a9 pass unchanged. Backslashes are not doubled,
    // so an escaped string cannot be turned back with certainty.
    for (const Case& c : {
             Case{"plain C:\\path", "plain C:\\path", "plain C:\\path"},
             Case{"a\tb\n", "a\\x09b\\x0a", "a\tb\n"},
             Case{"x\r\n", "x\\x0d\\x0a", "x\r\n"},
             Case{"x\ry", "x\\x0dy", "x\\x0dy"},
             Case{"\x1b[31mred", "\\x1b[31mred", "\\x1b[31mred"},
             Case{"del\x7f", "del\\x7f", "del\\x7f"},
             Case{"csi\xc2\x9b", "csi\\xc2\\x9b", "csi\\xc2\\x9b"},
             Case{"caf\xc3\xa9 \xc2\xa0", "caf\xc3\xa9 \xc2\xa0", "caf\xc3\xa9 \xc2\xa0"},
         }) {
        EXPECT_EQ(EscapeName(c.in), c.name) << c.in;
        EXPECT_EQ(EscapeText(c.in), c.text) << c.in;
    }
}

TEST(Levels, NamesNumbersAndSeverities) {
    struct Case {
        const char* text;
        int level;  // -1: refused
    };
    // Names are matched as whole words in either case, so "infos" is refused. The numbers run from
    // 0 to 6, and 7 is the first one refused.
    for (const Case& c : {Case{"trace", 0}, Case{"DEBUG", 1}, Case{"Info", 2}, Case{"warn", 3}, Case{"warning", 3},
                          Case{"error", 4}, Case{"fatal", 5}, Case{"off", 6}, Case{"0", 0}, Case{"6", 6},
                          Case{"7", -1}, Case{"", -1}, Case{"-1", -1}, Case{"1000", -1}, Case{"infos", -1}}) {
        int level = -1;
        EXPECT_EQ(ParseLevel(c.text, &level), c.level >= 0) << c.text;
        // The parsed value is compared only for accepted rows; what a refusal leaves in it is not
        // part of the rule.
        if (c.level >= 0) {
            EXPECT_EQ(level, c.level) << c.text;
        }
    }
    // Indexed by level, so TRACE and DEBUG share severity 7. OFF is not a level a record has,
    // which is why the loop ends before 6.
    const int severities[] = {7, 7, 6, 4, 3, 2};
    for (int level = 0; level < 6; ++level) EXPECT_EQ(SyslogSeverity(level), severities[level]);
    // The names are padded to five characters so that the columns after them line up, and an
    // unknown level gives a question mark of the same width. LevelName does not pad.
    EXPECT_STREQ(PaddedLevelName(2), "INFO ");
    EXPECT_STREQ(PaddedLevelName(9), "?    ");
    EXPECT_EQ(LevelName(6), "OFF");
}

TEST(RecordFilters, OptionsThatDoNotParseAreTold) {
    struct Case {
        FilterOptions options;
        int code;
        const char* says;
    };
    // Each set of options holds a single mistake, so the code and the message can only come from
    // that one option.
    FilterOptions level;
    level.level = "loud";
    FilterOptions off;
    off.level = "off";  // a threshold, no record level
    FilterOptions modules;
    // The empty name between the two commas is the mistake. It is refused rather than skipped.
    modules.modules = "Net,,Disk";
    FilterOptions grep;
    grep.grep = "(unclosed";
    FilterOptions since;
    since.since = "soon";
    FilterOptions until;
    until.until = "-3x";
    for (const Case& c : {Case{level, kNotALevel, "is not a record level"}, Case{off, kNotALevel, "is not a record level"},
                          Case{modules, kUsage, "--module takes names"}, Case{grep, kUsage, "is not a regular expression"},
                          Case{since, kUsage, "--since: "}, Case{until, kUsage, "--until: "}}) {
        RecordFilter filter;
        std::string error;
        // Starting from kOk shows that Configure itself sets the code when it refuses.
        int code = kOk;
        EXPECT_FALSE(filter.Configure(c.options, 0, &error, &code)) << c.says;
        EXPECT_EQ(code, c.code) << c.says;
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
    }
}

TEST(RecordFilters, EveryRestrictionMustMatch) {
    // The restrictions are joined with "and", while the names in the module list and the
    // alternatives in the pattern are joined with "or".
    FilterOptions options;
    options.level = "warn";
    options.modules = "net,DISK";
    options.grep = "refused|lost";
    options.since = "-1h";
    // This range covers severities 0 to 4. WARN, ERROR and FATAL map to 4, 3 and 2, so it lets in
    // every record that the level threshold lets in.
    options.priority = "0..warning";
    const std::int64_t now = 1773497366;
    RecordFilter filter;
    std::string error;
    int code = kOk;
    ASSERT_TRUE(filter.Configure(options, now, &error, &code)) << error;
    // Names are stored in lower case and in the order given, and a record from "Net" still
    // matches, so module names are compared without regard to case.
    EXPECT_EQ(filter.Modules(), (std::vector<std::string>{"net", "disk"}));
    const unsigned recent = static_cast<unsigned>(now - 60);
    EXPECT_TRUE(filter.Matches(MakeRecord(3, "Net", "connection refused\n", recent)));
    // The word stands after the line break that ends the file prefix, so the pattern has to be
    // searched for in the whole text and not only in its first line.
    EXPECT_TRUE(filter.Matches(MakeRecord(5, "disk", "(a.cpp):1 \r\nsector lost", recent)));
    // INFO has severity 6, so both the level and the priority range turn it away. Each of the next
    // three records fails one restriction alone.
    EXPECT_FALSE(filter.Matches(MakeRecord(2, "Net", "connection refused\n", recent)));  // level
    EXPECT_FALSE(filter.Matches(MakeRecord(4, "Main", "connection refused\n", recent)));  // module
    EXPECT_FALSE(filter.Matches(MakeRecord(4, "Net", "connected\n", recent)));  // text
    // 7200 seconds back is outside the hour that since allows, although level, module and text all
    // match.
    EXPECT_FALSE(filter.Matches(MakeRecord(4, "Net", "refused\n", static_cast<unsigned>(now - 7200))));  // time
    // No options: everything passes.
    EXPECT_TRUE(RecordFilter().Matches(MakeRecord(0, "", "")));
}

// -p as journalctl takes it, mapped onto the levels as forward maps them
// (TRACE, DEBUG 7; INFO 6; WARN 4; ERROR 3; FATAL 2); --grep's smart case.
TEST(RecordFilters, PrioritiesAndSmartCase) {
    struct Case {
        FilterOptions options;
        std::vector<unsigned> levels;  // of TRACE..FATAL, those that pass
    };
    auto priority = [](const char* text) {
        FilterOptions options;
        options.priority = text;
        return options;
    };
    // A single priority means that severity and everything more urgent: "err" is 3, so ERROR (3)
    // and FATAL (2) pass. No level maps to 5, so "notice" gives the same as "warning", and none
    // reaches 1, so "alert" passes nothing. The ends of a range may come in either order. The
    // level names "warn" and "fatal" are taken too.
    for (const Case& c : {Case{priority("err"), {4, 5}}, Case{priority("3"), {4, 5}}, Case{priority("warning"), {3, 4, 5}},
                          Case{priority("notice"), {3, 4, 5}}, Case{priority("info"), {2, 3, 4, 5}},
                          Case{priority("debug"), {0, 1, 2, 3, 4, 5}}, Case{priority("crit"), {5}},
                          Case{priority("alert"), {}}, Case{priority("warning..err"), {3, 4}},
                          Case{priority("err..warning"), {3, 4}}, Case{priority("DEBUG..info"), {0, 1, 2}},
                          Case{priority("warn"), {3, 4, 5}}, Case{priority("fatal"), {5}}}) {
        RecordFilter filter;
        std::string error;
        int code = kOk;
        ASSERT_TRUE(filter.Configure(c.options, 0, &error, &code)) << c.options.priority << ": " << error;
        std::vector<unsigned> passed;
        // Every level is tried and the passing ones are collected in order, so the comparison also
        // catches a level that passes but should not.
        for (unsigned level = 0; level < 6; ++level) {
            if (filter.Matches(MakeRecord(level, "M", "x"))) passed.push_back(level);
        }
        EXPECT_EQ(passed, c.levels) << c.options.priority;
    }
    // 8 is one past the least urgent severity. A range needs both ends and exactly two dots. "off"
    // is a level name but has no severity to map to.
    for (const char* bad : {"8", "loud", "err..", "..err", "off", "-1", "err...crit"}) {
        RecordFilter filter;
        std::string error;
        int code = kOk;
        EXPECT_FALSE(filter.Configure(priority(bad), 0, &error, &code)) << bad;
        EXPECT_EQ(code, kNotALevel) << bad;
        EXPECT_NE(error.find("is not a priority"), std::string::npos) << error;
    }

    struct Grep {
        const char* pattern;
        GrepCase mode;
        bool matchesUpper;  // "Connection REFUSED"
    };
    // Smart case respects case once the pattern mixes upper and lower, so "Refused" misses
    // "REFUSED" while "refused" finds it. The pattern "REFUSED" matches this text under either
    // reading.
    for (const Grep& g : {Grep{"refused", GrepCase::kSmart, true}, Grep{"Refused", GrepCase::kSmart, false},
                          Grep{"REFUSED", GrepCase::kSmart, true}, Grep{"refused", GrepCase::kSensitive, false},
                          Grep{"Refused", GrepCase::kIgnore, true}}) {
        FilterOptions options;
        options.grep = g.pattern;
        options.grepCase = g.mode;
        RecordFilter filter;
        std::string error;
        int code = kOk;
        ASSERT_TRUE(filter.Configure(options, 0, &error, &code)) << error;
        EXPECT_EQ(filter.Matches(MakeRecord(2, "M", "Connection REFUSED")), g.matchesUpper) << g.pattern;
    }
}

TEST(RecordFormats, FileLinePrefixSplits) {
    // The path holds blanks and parentheses of its own, so the split cannot stop at the first
    // closing parenthesis. The line break of the message stays with it.
    SplitText split = SplitFileLine("(src/a (b).cpp):120 \r\nmessage\r\n");
    EXPECT_TRUE(split.hasFileLine);
    EXPECT_EQ(split.file, "src/a (b).cpp");
    EXPECT_EQ(split.line, 120);
    EXPECT_EQ(split.message, "message\r\n");
    // Each text misses one part of the prefix: digits after the colon, the blank before the line
    // break, the parentheses, or all of it. The text then comes back whole as the message, so
    // nothing is lost.
    for (const char* none : {"(a.cpp):x \r\nm", "(a.cpp):1\r\nm", "a.cpp:1 \r\nm", "plain"}) {
        EXPECT_FALSE(SplitFileLine(none).hasFileLine) << none;
        EXPECT_EQ(SplitFileLine(none).message, none);
    }
    // A field is never read beyond its size, with or without a NUL.
    const char full[4] = {'a', 'b', 'c', 'd'};
    EXPECT_EQ(BoundedString(full, sizeof(full)), "abcd");
}

TEST(RecordFormats, ShortIsoJsonAndTheirOptions) {
    const TQLogRecord record = MakeRecord(3, "Net", "(net.cpp):7 \r\nrefused \x1b[2J\r\n");
    // Only the process id and the executable are given. The region start and the index within the
    // millisecond stay zero, which the JSON cursor below shows as s=0 and n=0.
    const RecordSource source{4711, "host"};
    FormatOptions options;
    const std::string shortLine = FormatRecord(record, source, options);
    // The short format moves file and line in front of the message on one line. The date is
    // matched by shape only, because it is local time.
    EXPECT_TRUE(std::regex_match(shortLine, std::regex(R"(\[WARN  Net \d\d-\d\d \d\d:\d\d:\d\d\.535\] net\.cpp:7: refused \\x1b\[2J\r\n)")))
        << shortLine;

    // raw keeps the stored prefix with its line break.
    options.format = OutputFormat::kRaw;
    // The priority is repeated after the line break inside the record, so that each output line
    // carries its own. Nothing follows the final break.
    options.prioPrefix = true;
    const std::string raw = FormatRecord(record, source, options);
    EXPECT_TRUE(std::regex_match(raw, std::regex(R"(<4>\[WARN  Net [^\]]+\] \(net\.cpp\):7 \r\n<4>refused \\x1b\[2J\r\n)"))) << raw;

    // Options are built anew for each format, so no setting leaks from the one before.
    options = FormatOptions();
    options.format = OutputFormat::kIso;
    options.prioPrefix = true;
    const std::string iso = FormatRecord(MakeRecord(2, "Main", "two\nlines\n"), source, options);
    EXPECT_TRUE(std::regex_match(iso, std::regex(R"(<6>\S+ INFO  Main\[4711\]: two\n<6>lines\n)"))) << iso;

    options = FormatOptions();
    options.format = OutputFormat::kJson;
    const std::string json = FormatRecord(record, source, options);
    EXPECT_TRUE(std::regex_match(json, std::regex(R"(\{"time":"[^"]+\.535[+-]\d\d:\d\d","hostname":"","level":"WARN","priority":4,"module":"Net","pid":4711,"exe":"host","file":"net\.cpp","line":7,"text":"refused \\u001b\[2J","cursor":"tq1;p=4711;s=0;t=1773497366535;n=0"\}\n)")))
        << json;

    options = FormatOptions();
    options.color = true;
    // Finding the string at position 0 means that the line starts with it. The colour ends right
    // after the level name, so the module is printed plain.
    EXPECT_EQ(FormatRecord(MakeRecord(4, "M", "x"), source, options).rfind("[\x1b[31mERROR\x1b[0m M ", 0), 0u);

    // A cursor names its record and reads back; the records after it.
    RecordSource later = source;
    later.regionStart = 1773490000;
    later.sameTimeIndex = 2;
    Cursor cursor;
    ASSERT_TRUE(ParseCursor(MakeCursor(record, later), &cursor));
    EXPECT_EQ(MakeCursor(record, later), "tq1;p=4711;s=1773490000;t=1773497366535;n=2");
    later.sameTimeIndex = 3;
    // With the same run and the same millisecond, the index decides: 3 comes after 2. An equal
    // index does not, so the record named by the cursor is not shown twice.
    EXPECT_TRUE(ComesAfter(cursor, record, later));
    later.sameTimeIndex = 2;
    EXPECT_FALSE(ComesAfter(cursor, record, later));
    EXPECT_FALSE(ComesAfter(cursor, MakeRecord(3, "Net", "x", 1773497365), later));
    EXPECT_TRUE(ComesAfter(cursor, MakeRecord(3, "Net", "x", 1773497367), later));
    // Index 0 is below the cursor's 2, but indexes count only within one process, so they are not
    // compared across two. Showing a record again is preferred to losing one.
    RecordSource other{4712, "host", 1773490000, 0};
    EXPECT_TRUE(ComesAfter(cursor, record, other));  // the same millisecond elsewhere: shown again

    // With the ring's number, the number decides within the run, also
    // across the wrap of the numbers; an older cursor without one is still
    // taken and judged by time.
    later.hasSequence = true;
    // 2147483647 is the highest number a cursor may carry; one more is refused below.
    later.sequence = 0x7FFFFFFFu;
    const std::string numbered = MakeCursor(record, later);
    EXPECT_EQ(numbered, "tq1;p=4711;s=1773490000;t=1773497366535;n=2;q=2147483647");
    ASSERT_TRUE(ParseCursor(numbered, &cursor));
    EXPECT_TRUE(cursor.hasSequence);
    // Zero follows the highest number, so this record counts as later although its time is a
    // second earlier.
    later.sequence = 0;
    EXPECT_TRUE(ComesAfter(cursor, MakeRecord(3, "Net", "x", 1773497365), later));
    // The reverse: the number is one lower, so the record counts as earlier although its time is a
    // second later.
    later.sequence = 0x7FFFFFFEu;
    EXPECT_FALSE(ComesAfter(cursor, MakeRecord(3, "Net", "x", 1773497367), later));
    EXPECT_TRUE(SequenceAfter(5, 3));
    EXPECT_FALSE(SequenceAfter(3, 3));
    EXPECT_FALSE(SequenceAfter(3, 5));
    EXPECT_FALSE(ParseCursor("tq1;p=1;s=1;t=2;n=3;q=2147483648", &cursor));
    // The cursor was filled with a number by an earlier parse. Reading one without q has to clear
    // the flag, or the old number would go on deciding.
    ASSERT_TRUE(ParseCursor("tq1;p=1;s=1;t=2;n=3", &cursor));
    EXPECT_FALSE(cursor.hasSequence);
    // Process id 0, another version tag, a missing n and leading text are each refused; the cursor
    // has to match from its first character.
    for (const char* bad : {"", "tq1;p=0;s=1;t=2;n=3", "tq2;p=1;s=1;t=2;n=3", "tq1;p=1;s=1;t=2", "x tq1;p=1;s=1;t=2;n=3"}) {
        EXPECT_FALSE(ParseCursor(bad, &cursor)) << bad;
    }

    OutputFormat format = OutputFormat::kShort;
    EXPECT_TRUE(ParseOutputFormat("json", &format));
    EXPECT_EQ(format, OutputFormat::kJson);
    EXPECT_TRUE(ParseOutputFormat("raw", &format));
    EXPECT_EQ(format, OutputFormat::kRaw);
    EXPECT_FALSE(ParseOutputFormat("xml", &format));
}

}  // namespace
}  // namespace tqlogctl

// tail and dump choose and shape records: how many, which (level, module,
// pattern, time) and in which form (short, iso, json, one line, syslog
// priority prefix, colour), against hosts that logged known records.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "reader/fake_region.h"
#include "reader/reader.h"
#include "tools/tool_runner.h"

#ifndef _WIN32
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#endif

namespace tqlog {
namespace {

using namespace test;

// The fixed records and the host's "ready" record after them.
std::vector<std::string> ExpectedMessages(const std::string& tag) {
    // The host's own record comes last: after the seven fixed records, with indices 0 to 6,
    // "ready" has index 7. The index lists in the tests below count on this order.
    std::vector<std::string> messages;
    for (const FixedRecord& record : FixedRecords()) messages.push_back(record.message);
    messages.push_back(tag + " ready\r\n");
    return messages;
}

// For each output line that ends with one of ExpectedMessages (texts are
// unique), its index there, in output order.
std::vector<int> IndicesOf(const std::string& output, const std::string& tag) {
    // Matching is by the end of the line, because the tool writes a header (level, module, time
    // and, for some records, file and line) before the text. A line ending in "net/socket.cpp:57:
    // retry 1 of 3" thus gives index 2. A line that ends with none of the texts adds nothing to
    // the result.
    std::vector<std::string> messages = ExpectedMessages(tag);
    std::vector<int> found;
    for (std::string line : Lines(output)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        for (std::size_t i = 0; i < messages.size(); ++i) {
            // The text is cut at its first CR because the line has lost its own. If a message
            // holds no CR, find returns npos and substr keeps the whole text.
            std::string message = messages[i].substr(0, messages[i].find('\r'));
            // The length has to be tested first: for a line shorter than the message the unsigned
            // subtraction would wrap around, and compare throws for a position past the end.
            if (line.size() >= message.size() && line.compare(line.size() - message.size(), message.size(), message) == 0) {
                found.push_back(static_cast<int>(i));
            }
        }
    }
    return found;
}

// Gives each test a fresh host and directory, since googletest builds a new fixture object per
// test. dir_ must stay declared before host_: host_ is initialised with it, and members are
// destroyed in reverse order, so the directory outlives the host that uses it.
class RecordsOfAFixedHost : public ::testing::Test {
protected:
    // A fatal failure in SetUp makes googletest skip the test body, so the tests can use
    // host_.Pid() without asking again whether the host runs.
    void SetUp() override { ASSERT_TRUE(host_.Started()) << host_.Log(); }
    TempDir dir_;
    FixedHost host_{dir_, "fixed", false};
};

// Runs the tool once per row and command, then compares which records came out and in what order.
// The first table holds selections that must succeed, the second holds options that must be
// refused with a given exit code and message.
TEST_F(RecordsOfAFixedHost, LastNAndFilters) {
    struct Case {
        std::vector<std::string> options;
        std::vector<int> records;  // indices into ExpectedMessages
    };
    // Filters add up, and the count is applied after them. With --level error records 3 and 5 are
    // left, and -n 1 keeps 5; counting first would have looked at record 7 alone and shown
    // nothing. A priority range also has an upper end: warning..err gives 2 and 3 but leaves out
    // the FATAL record 5, which plain err includes.
    const Case cases[] = {
        {{}, {0, 1, 2, 3, 4, 5, 6, 7}},  // fewer than 10 kept
        {{"-n", "3"}, {5, 6, 7}},
        {{"-n3"}, {5, 6, 7}},
        {{"--lines=all"}, {0, 1, 2, 3, 4, 5, 6, 7}},
        {{"-n", "0"}, {}},
        {{"--level", "warn"}, {2, 3, 5}},
        {{"--level", "4"}, {3, 5}},
        {{"--level", "TRACE"}, {0, 1, 2, 3, 4, 5, 6, 7}},
        {{"--module", "net"}, {1, 2}},
        {{"--module", "NET,disk"}, {1, 2, 3, 4, 6}},
        {{"--grep", "retry|full"}, {2, 3}},
        {{"--grep", "^\\(net/"}, {1, 2}},  // the file-and-line prefix is part of the text
        {{"--level", "info", "--module", "disk"}, {3, 6}},
        {{"--module", "disk", "--grep", "sector"}, {4}},
        {{"--level", "error", "-n", "1"}, {5}},  // the last matching one
        {{"--since", "-1h"}, {0, 1, 2, 3, 4, 5, 6, 7}},
        {{"--until", "-1h"}, {}},
        {{"--since", "today", "--until", "now"}, {0, 1, 2, 3, 4, 5, 6, 7}},
        {{"--since", "tomorrow"}, {}},
        {{"--until", "yesterday"}, {}},
        // journalctl's priorities, mapped as forward maps the levels.
        {{"-p", "err"}, {3, 5}},
        {{"--priority=warning..err"}, {2, 3}},
        {{"-p", "3..warning"}, {2, 3}},
        {{"-p", "crit"}, {5}},
        {{"-p", "info", "--module", "disk"}, {3, 6}},
        // Smart case: a pattern without capitals ignores case.
        {{"--grep", "DISK FULL"}, {}},
        {{"--grep", "disk FULL", "-i"}, {3}},
        {{"--grep", "giving UP|service"}, {0}},
        {{"--grep", "GIVING up"}, {}},
        {{"--grep", "giving up"}, {5}},
        {{"--grep", "SERVICE", "--ignore-case"}, {0}},
        {{"--grep", "service", "--case-sensitive"}, {0}},
        {{"--grep", "Service", "--case-sensitive"}, {}},
        // Newest first; the last N still the newest N.
        {{"-r", "-n", "3"}, {7, 6, 5}},
        {{"--reverse", "--level", "error", "--no-pager"}, {5, 3}},
    };
    for (const Case& c : cases) {
        std::string shown;
        // The joined options name the row in failure messages and are also what the check for
        // tail's own options searches.
        for (const std::string& option : c.options) shown += option + " ";
        for (const char* command : {"tail", "dump"}) {
            // Searching for a substring finds the joined forms -n3 and --lines=all as well as a
            // separate -n.
            if (std::string(command) == "dump" && (Has(shown, "-n") || Has(shown, "--lines"))) continue;  // tail only
            std::vector<std::string> args = {command, host_.Pid()};
            args.insert(args.end(), c.options.begin(), c.options.end());
            ToolRun run = RunTool(dir_, args);
            // A selection that matches nothing is still a success: -n 0 and --since tomorrow list
            // no record but must end with kOk.
            ASSERT_EQ(run.code, kOk) << command << " " << shown << "\n" << run.output;
            std::vector<int> expected = c.records;
            if (std::string(command) == "dump" && c.options.empty()) expected = {0, 1, 2, 3, 4, 5, 6, 7};
            // The vectors are compared element by element, so order counts as well: for -r -n 3
            // the result 5, 6, 7 would fail where 7, 6, 5 is expected.
            EXPECT_EQ(IndicesOf(run.output, "fixed"), expected) << command << " " << shown << "\n" << run.output;
        }
    }

    // A row needs at least two options, because the failure message below reads options[0] and
    // options[1].
    struct Refusal {
        std::vector<std::string> options;
        int code;
        const char* text;
    };
    // The rows differ in the kind of refusal: a value that cannot be read ("loud", "soon", an open
    // parenthesis), an empty name in a list ("net,"), a well-formed name that the host does not
    // have ("nett", answered with a suggestion), and options that contradict each other (-f with
    // -r).
    const Refusal refusals[] = {
        {{"--level", "off"}, kNotALevel, "not a record level"},
        {{"--level", "loud"}, kNotALevel, "not a record level"},
        {{"--grep", "("}, kUsage, "not a regular expression"},
        {{"--module", "net,"}, kUsage, "names separated by commas"},
        {{"--module", "nett"}, kNoModule, "did you mean \"Net\"?"},
        {{"--since", "soon"}, kUsage, "--since: \"soon\" is not a time"},
        {{"-p", "loud"}, kNotALevel, "is not a priority"},
        {{"--after-cursor", "tq1;p=x"}, kUsage, "is not a cursor"},
        {{"-f", "-r"}, kUsage, "-r cannot be used with -f"},
        {{"--case-sensitive", "-i", "--grep", "x"}, kUsage, "say the opposite"},
        {{"--until", "25:00"}, kUsage, "--until: \"25:00\" is not a time"},
    };
    for (const Refusal& r : refusals) {
        std::vector<std::string> args = {"tail", host_.Pid()};
        args.insert(args.end(), r.options.begin(), r.options.end());
        ToolRun run = RunTool(dir_, args);
        EXPECT_EQ(run.code, r.code) << r.options[0] << " " << r.options[1] << "\n" << run.output;
        // The text is searched for as a part of the output, so the wording around it may change
        // without touching this table.
        EXPECT_TRUE(Has(run.output, r.text)) << run.output;
    }
}

// Checks the JSON lines against two sources: the table of fixed records for the contents, and the
// library's reader for the times, which the table cannot know. The loop walks all three in step,
// so entry i of each must be the same record.
TEST_F(RecordsOfAFixedHost, JsonGivesEveryFieldAsLogged) {
    ToolRun run = RunTool(dir_, {"tail", host_.Pid(), "-o", "json", "-n", "all"});
    ASSERT_EQ(run.code, kOk) << run.output;
    std::vector<std::string> lines = Lines(run.output);
    const std::vector<FixedRecord>& records = FixedRecords();
    // The extra line is the host's "ready" record. The loop below ends before it, so its fields
    // are not compared here.
    ASSERT_EQ(lines.size(), records.size() + 1) << run.output;

    // The library's own reader gives each record's time as MM-DD HH:MM:SS.mmm.
    CTQLOGReaderImp reader;
    ASSERT_TRUE(reader.Attach(std::stoi(host_.Pid())));
    // The reader has to begin at the oldest record, because the i-th ReadLine below is paired with
    // the i-th JSON line.
    reader.Rewind();
    const char* const levelNames[] = {"TRACE", "DEBUG", "INFO", "WARN", "ERROR", "FATAL"};
    // Indexed by level like the names above. Syslog counts the other way, with smaller numbers for
    // graver records: level 3 (WARN) becomes 4, level 5 (FATAL) becomes 2. TRACE and DEBUG share
    // 7, since syslog has nothing below debug.
    const int priorities[] = {7, 7, 6, 4, 3, 2};
    // Group 1 takes month and day, group 2 the time of day with milliseconds. Year and UTC offset
    // must be present but are not captured, as the reader's line has neither to compare with.
    std::regex isoTime(R"(\d{4}-(\d{2}-\d{2})T(\d{2}:\d{2}:\d{2}\.\d{3})[+-]\d{2}:\d{2})");
    for (std::size_t i = 0; i < records.size(); ++i) {
        nlohmann::json object = nlohmann::json::parse(lines[i]);
        const FixedRecord& record = records[i];
        EXPECT_EQ(object.at("level"), levelNames[record.level]) << lines[i];
        EXPECT_EQ(object.at("priority"), priorities[record.level]) << lines[i];
        EXPECT_EQ(object.at("module"), record.module) << lines[i];
        EXPECT_EQ(object.at("pid"), std::stoi(host_.Pid())) << lines[i];
        // The host runs in the test binary, so its name is expected here. Looking for a part lets
        // a full path pass as well.
        EXPECT_TRUE(Has(object.at("exe").get<std::string>(), "tqlog_tools_tests")) << lines[i];
        std::string message = record.message;
        // One closing CR LF is taken off, because the JSON text comes without the record's final
        // line break. Anything before it, a line break included, has to arrive unchanged.
        if (message.size() >= 2 && message.compare(message.size() - 2, 2, "\r\n") == 0) message.resize(message.size() - 2);
        EXPECT_EQ(object.at("text"), message) << lines[i];
        if (record.file != nullptr) {
            EXPECT_EQ(object.at("file"), record.file) << lines[i];
            EXPECT_EQ(object.at("line"), record.line) << lines[i];
        } else {
            // For a record without a source position the keys must be missing altogether; an empty
            // file or a line of 0 would fail.
            EXPECT_FALSE(object.contains("file")) << lines[i];
            EXPECT_FALSE(object.contains("line")) << lines[i];
        }
        // The buffer is zeroed and one byte longer than the size passed to ReadLine, so a text of
        // up to 1023 bytes is followed by a zero.
        char line[1024] = {};
        // ReadLine must run once per round, also if checks are added or skipped above it;
        // otherwise each later time would be compared with the wrong record.
        ASSERT_TRUE(reader.ReadLine(line, 1023));
        std::smatch match;
        std::string time = object.at("time");
        ASSERT_TRUE(std::regex_match(time, match, isoTime)) << time;
        // The space in front and the bracket behind tie the match to the header's whole time
        // field. A time of day 07:08:09.123 is looked for as "07:08:09.123] " with month and day
        // before it.
        EXPECT_TRUE(Has(line, " " + match[1].str() + " " + match[2].str() + "] ")) << line << " vs " << time;
    }
}

// The JSON of a record names the machine and carries a cursor that a later
// run takes up after; its time, as -o json and -o iso write it, is a --since.
TEST_F(RecordsOfAFixedHost, CursorsAndTheToolsOwnTimes) {
    ToolRun json = RunTool(dir_, {"tail", host_.Pid(), "-o", "json", "-n", "all"});
    ASSERT_EQ(json.code, kOk) << json.output;
    std::vector<std::string> lines = Lines(json.output);
    // Seven fixed records and the "ready" record; the indices and the loop bounds of 8 below
    // depend on it.
    ASSERT_EQ(lines.size(), 8u) << json.output;
    std::vector<nlohmann::json> objects;
    for (const std::string& line : lines) objects.push_back(nlohmann::json::parse(line));
    EXPECT_FALSE(objects[0].at("hostname").get<std::string>().empty());
    // A cursor stands for the place after its record, so the record itself is not shown again. For
    // at = 3 the expected indices are 4 to 7, and for at = 6 just 7.
    for (int at : {0, 3, 6}) {
        ToolRun after = RunTool(dir_, {"tail", host_.Pid(), "--after-cursor", objects[at].at("cursor")});
        ASSERT_EQ(after.code, kOk) << after.output;
        std::vector<int> expected;
        for (int i = at + 1; i < 8; ++i) expected.push_back(i);
        EXPECT_EQ(IndicesOf(after.output, "fixed"), expected) << at << "\n" << after.output;
    }
    // With the cursor of the newest record there is nothing left to show. The result must be
    // empty, not a fresh start from the oldest record.
    ToolRun last = RunTool(dir_, {"dump", host_.Pid(), "--after-cursor", objects[7].at("cursor")});
    EXPECT_EQ(IndicesOf(last.output, "fixed"), std::vector<int>{}) << last.output;

    // The time has a resolution of milliseconds, and the host may have logged several records
    // within one. If records 4 and 5 share a millisecond, --since with the time of 5 shows 4 too.
    // Hence the first index shown may be below 5 but not above it.
    const std::string since = objects[5].at("time");
    ToolRun from = RunTool(dir_, {"tail", host_.Pid(), "-n", "all", "--since", since});
    ASSERT_EQ(from.code, kOk) << from.output;
    std::vector<int> shown = IndicesOf(from.output, "fixed");
    ASSERT_FALSE(shown.empty()) << from.output;
    EXPECT_EQ(shown.back(), 7) << from.output;
    EXPECT_LE(shown.front(), 5) << from.output;
    // Those left out are older, those shown (before record 5) of its millisecond.
    for (int i = 0; i < 8; ++i) {
        bool isShown = i >= shown.front();
        // Comparing the strings gives the order in time, because the ISO form has fixed widths and
        // runs from year to millisecond. This holds as long as the records carry the same UTC
        // offset.
        EXPECT_EQ(isShown, objects[i].at("time").get<std::string>() >= since) << i << " " << objects[i].at("time");
    }
}

TEST_F(RecordsOfAFixedHost, IsoOnelinePrioPrefixAndColour) {
    // The same three records are fetched in both forms and compared line by line. The host must
    // log nothing between the two runs, or the pairs would be shifted.
    ToolRun json = RunTool(dir_, {"tail", host_.Pid(), "-o", "json", "-n", "3"});
    ToolRun iso = RunTool(dir_, {"tail", host_.Pid(), "-o", "iso", "-n", "3"});
    ASSERT_EQ(iso.code, kOk) << iso.output;
    std::vector<std::string> jsonLines = Lines(json.output);
    std::vector<std::string> isoLines = Lines(iso.output);
    ASSERT_EQ(isoLines.size(), 3u) << iso.output;
    ASSERT_EQ(jsonLines.size(), 3u) << json.output;
    // The level is padded to five characters, so INFO and WARN are followed by two spaces. The
    // groups are time, level, module, pid and text; the level is checked by the pattern alone.
    std::regex isoLine(R"((\S+) (TRACE|DEBUG|INFO |WARN |ERROR|FATAL) (\S+)\[(\d+)\]: (.*))");
    for (std::size_t i = 0; i < isoLines.size(); ++i) {
        std::smatch match;
        std::string line = isoLines[i];
        // The CR has to go before matching, because the dot in an ECMAScript pattern does not
        // match it and regex_match must cover the whole line.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        ASSERT_TRUE(std::regex_match(line, match, isoLine)) << line;
        nlohmann::json object = nlohmann::json::parse(jsonLines[i]);
        EXPECT_EQ(match[1].str(), object.at("time").get<std::string>());
        EXPECT_EQ(match[3].str(), object.at("module").get<std::string>());
        EXPECT_EQ(match[4].str(), host_.Pid());
        EXPECT_EQ(match[5].str(), object.at("text").get<std::string>());
    }

    // A file-and-line record is one line in short and iso (--oneline, the
    // old way to ask for it, changes nothing); raw keeps the stored bytes.
    for (const std::vector<std::string>& format : std::vector<std::vector<std::string>>{{}, {"--oneline"}, {"-o", "iso"}}) {
        // Net has records 1 and 2, so -n 1 picks record 2, the retry with its file and line.
        std::vector<std::string> args = {"tail", host_.Pid(), "--module", "net", "-n", "1"};
        args.insert(args.end(), format.begin(), format.end());
        ToolRun joined = RunTool(dir_, args);
        EXPECT_TRUE(Has(joined.output, " net/socket.cpp:57: retry 1 of 3\r\n")) << joined.output;
        EXPECT_EQ(Lines(joined.output).size(), 1u) << joined.output;
    }
    ToolRun raw = RunTool(dir_, {"tail", host_.Pid(), "--module", "net", "-n", "1", "-o", "raw"});
    // In raw form the source position is a line of its own, with the file in parentheses and a
    // space before the CR LF. The short form turns these two lines into one.
    EXPECT_TRUE(Has(raw.output, "] (net/socket.cpp):57 \r\nretry 1 of 3\r\n")) << raw.output;

    // Every line of a record carries its syslog severity.
    ToolRun prio = RunTool(dir_, {"tail", host_.Pid(), "--module", "net", "--prio-prefix", "-o", "raw"});
    std::vector<std::string> prioLines = Lines(prio.output);
    // Two Net records with two raw lines each make four lines. The second line of a record needs
    // the prefix too, since a reader that takes the output line by line would not know its
    // severity otherwise.
    ASSERT_EQ(prioLines.size(), 4u) << prio.output;
    // Ten characters: three for the prefix, one for the bracket, five for the padded level and the
    // space after it.
    EXPECT_EQ(prioLines[0].substr(0, 10), "<7>[DEBUG ");
    EXPECT_EQ(prioLines[1], "<7>connecting to db\r");
    EXPECT_EQ(prioLines[2].substr(0, 10), "<4>[WARN  ");
    EXPECT_EQ(prioLines[3], "<4>retry 1 of 3\r");

    // Colour only when asked for (the output is no terminal here).
    ToolRun plain = RunTool(dir_, {"tail", host_.Pid(), "--level", "error"});
    EXPECT_EQ(plain.output.find('\x1b'), std::string::npos) << plain.output;
    ToolRun colour = RunTool(dir_, {"tail", host_.Pid(), "--level", "error", "--color=always"});
    // Just the level is coloured: the escape starts after the bracket and is reset before the
    // space, so the module and the text keep the terminal's own colour.
    EXPECT_TRUE(Has(colour.output, "[\x1b[31mERROR\x1b[0m Disk ")) << colour.output;
    EXPECT_TRUE(Has(colour.output, "[\x1b[1;31mFATAL\x1b[0m Main ")) << colour.output;
}

#ifndef _WIN32

// logger --prio-prefix turns the tool's lines into syslog messages of those
// priorities; a socket of the test stands in for the system's log.
TEST_F(RecordsOfAFixedHost, PrioPrefixIsReadByLogger) {
    const char logger[] = "/usr/bin/logger";
    if (access(logger, X_OK) != 0) GTEST_SKIP() << "no logger here";
    // Level warn leaves records 2, 3 and 5, one of each severity from WARN to FATAL. In the short
    // form each is a single line, so logger should send three messages.
    ToolRun prio = RunTool(dir_, {"tail", host_.Pid(), "--level", "warn", "--prio-prefix"});
    ASSERT_EQ(prio.code, kOk) << prio.output;
    std::string lines = dir_.File("prio.txt");
    WriteFile(lines, prio.output);

    std::string path = dir_.File("log.sock");
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path is a small fixed array. A long temporary directory must fail here, before the copy
    // of the path and its closing zero runs past the end.
    ASSERT_LT(path.size(), sizeof(address.sun_path));
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    int sock = socket(AF_UNIX, SOCK_DGRAM, 0);
    ASSERT_GE(sock, 0);
    // The socket must be bound before logger starts, as logger sends to this path. The datagrams
    // then wait in the socket's queue, which is why the test can let logger finish before it reads
    // them.
    ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0) << std::strerror(errno);

    ChildProcess run;
    ASSERT_TRUE(run.StartProgram(logger, {"--prio-prefix", "--socket-errors=on", "-u", path, "-t", "tqtest", "-f", lines},
                                 dir_.File("logger.out")));
    EXPECT_EQ(run.Wait(), 0) << ReadFile(dir_.File("logger.out"));

    // Facility user (1): the priority is 8 + the severity.
    std::vector<std::string> received;
    for (;;) {
        pollfd ready{sock, POLLIN, 0};
        // A missing message ends the loop after five seconds without input, so the test fails on
        // the count instead of hanging.
        if (poll(&ready, 1, 5000) != 1) break;
        char message[2048];
        ssize_t length = recv(sock, message, sizeof(message), 0);
        if (length <= 0) break;
        // A datagram carries no closing zero, so the string is built from the length that recv
        // returned.
        received.emplace_back(message, static_cast<std::size_t>(length));
        if (received.size() == 3) break;
    }
    close(sock);
    std::string all;
    for (const std::string& message : received) all += message + "\n";
    WriteFile(dir_.File("syslog.txt"), all);
    ASSERT_EQ(received.size(), 3u) << all << "\nfrom the lines:\n" << prio.output << "\nlogger said:\n"
                                   << ReadFile(dir_.File("logger.out"));
    // Facility 1 times 8 plus severity 4 gives 12. The tool's own prefix is gone from the text, so
    // the header follows the tag directly.
    EXPECT_EQ(received[0].substr(0, 4), "<12>") << received[0];  // WARN
    EXPECT_TRUE(Has(received[0], "tqtest: [WARN  Net ")) << received[0];
    EXPECT_TRUE(Has(received[0], "] net/socket.cpp:57: retry 1 of 3")) << received[0];
    EXPECT_EQ(received[1].substr(0, 4), "<11>") << received[1];  // ERROR
    EXPECT_TRUE(Has(received[1], "disk full on /var")) << received[1];
    EXPECT_EQ(received[2].substr(0, 4), "<10>") << received[2];  // FATAL
    EXPECT_TRUE(Has(received[2], "giving up")) << received[2];
}

// --color=auto colours on a terminal (script gives the tool one), unless
// NO_COLOR is set.
TEST_F(RecordsOfAFixedHost, AutomaticColourOnATerminal) {
    const char script[] = "/usr/bin/script";
    if (access(script, X_OK) != 0) GTEST_SKIP() << "no script here";
    std::string command = ToolPath() + " tail " + host_.Pid() + " --level fatal";
    struct Case {
        const char* noColor;  // nullptr: unset
        bool coloured;
    };
    // An empty NO_COLOR counts as not set, so colour stays on. In the first case nothing is set
    // here, and the tool sees the environment that the tests were started with.
    for (const Case& c : {Case{nullptr, true}, Case{"1", false}, Case{"", true}}) {
        ChildProcess run;
        std::string output = dir_.File("tty.out");
        // Each round writes to the same file, so the old one is removed first; otherwise the text
        // of the round before could satisfy the checks.
        std::remove(output.c_str());
        std::unique_ptr<ScopedEnvironment> noColor;
        // The variable has to be set before the program starts, because a child takes its
        // environment at that moment. The pointer lives for one round, so the next case does not
        // inherit the setting.
        if (c.noColor != nullptr) noColor = std::make_unique<ScopedEnvironment>("NO_COLOR", c.noColor);
        // With -e script returns the exit status of the command it ran, so Wait reports a failure
        // of the tool itself; -q leaves out script's own messages.
        ASSERT_TRUE(run.StartProgram(script, {"-qec", command, output}, dir_.File("script.log")));
        EXPECT_EQ(run.Wait(), 0) << ReadFile(dir_.File("script.log"));
        std::string text = ReadFile(output);
        EXPECT_TRUE(Has(text, "giving up")) << text;
        EXPECT_EQ(Has(text, "[\x1b[1;31mFATAL\x1b[0m Main "), c.coloured)
            << (c.noColor != nullptr ? c.noColor : "unset") << "\n" << text;
    }
}

#endif

// Records at known times: a region laid out by the test, its time base three
// hours ago, records 3 h, 1 h and 5 min old.
TEST(TqlogctlTimes, SinceAndUntil) {
    TempDir dir;
    const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
    const std::int64_t start = now - 3 * 3600;
    FakeRegion region(4096, 5, start);
    ASSERT_TRUE(region.Ok());
    region.AddModule("Main");
    // The last argument is the offset from the time base in milliseconds, so this record is
    // exactly as old as the base. The next one, 7,200,000 ms later, is one hour old, and the
    // third, at 10,500,000 ms, five minutes. Level 2 is INFO.
    region.Append("three hours ago\r\n", 0, 2, 0);
    region.Append("one hour ago\r\n", 0, 2, 2 * 3600 * 1000);
    region.Append("five minutes ago\r\n", 0, 2, (3 * 3600 - 300) * 1000);

    // The tool reads written times as local time, so the options are built with localtime too; UTC
    // would shift them by the zone's offset.
    auto local = [](std::int64_t seconds, const char* format) {
        std::time_t time = static_cast<std::time_t>(seconds);
        char text[64];
        std::strftime(text, sizeof(text), format, std::localtime(&time));
        return std::string(text);
    };
    // Ninety minutes lies between the records of three hours and one hour ago, at least thirty
    // minutes from either, so dropping the seconds in one of the formats does not change the
    // result.
    const std::int64_t ninetyMinutesAgo = now - 90 * 60;
    // HH:MM:SS means today: before 01:30 that lies in the future.
    bool sameDay = local(ninetyMinutesAgo, "%Y-%m-%d") == local(now, "%Y-%m-%d");
    struct Case {
        std::vector<std::string> options;
        std::vector<std::string> texts;
    };
    // The bounds keep their distance from the records, the nearest being ten minutes against an
    // age of five, so a slow run does not move a record across. For example -150m to -30m spans
    // 2.5 to 0.5 hours ago and holds just the record of one hour ago.
    const std::vector<Case> cases = {
        {{"--since", "-4h"}, {"three hours ago", "one hour ago", "five minutes ago"}},
        {{"--since", "-2h"}, {"one hour ago", "five minutes ago"}},
        {{"--since", "-10m"}, {"five minutes ago"}},
        {{"--since", "-600s"}, {"five minutes ago"}},
        {{"--until", "-2h"}, {"three hours ago"}},
        {{"--since", "-150m", "--until", "-30m"}, {"one hour ago"}},
        {{"--since", local(ninetyMinutesAgo, "%Y-%m-%d %H:%M")}, {"one hour ago", "five minutes ago"}},
        {{"--until", local(ninetyMinutesAgo, "%Y-%m-%d %H:%M:%S")}, {"three hours ago"}},
        {{"--since", local(ninetyMinutesAgo, "%H:%M:%S")},
         sameDay ? std::vector<std::string>{"one hour ago", "five minutes ago"} : std::vector<std::string>{}},
        {{"--since", "-1d", "--until", "-4h"}, {}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"tail", std::to_string(region.Pid())};
        args.insert(args.end(), c.options.begin(), c.options.end());
        ToolRun run = RunTool(dir, args);
        ASSERT_EQ(run.code, kOk) << c.options[1] << "\n" << run.output;
        std::vector<std::string> texts;
        for (const std::string& line : Lines(run.output)) {
            // The text starts two characters after the bracket, and the CR at the end is dropped.
            // That leaves the size less at, less 2 for the bracket and space, less 1 for the CR.
            std::size_t at = line.find("] ");
            if (at != std::string::npos) texts.push_back(line.substr(at + 2, line.size() - at - 3));
        }
        EXPECT_EQ(texts, c.texts) << c.options[0] << " " << c.options[1];
    }
}

// Names and texts from a region reach the terminal with their control bytes
// escaped; JSON carries them in its own escapes.
TEST(TqlogctlEscapes, ControlBytesInNamesAndTexts) {
    TempDir dir;
    FakeRegion region(4096, 6);
    ASSERT_TRUE(region.Ok());
    region.AddModule("\x1b[31mEv");
    // The text mixes bytes that are treated differently: an escape sequence that would set a
    // terminal's title, a BEL, a tab, a CR in the middle and the closing CR LF.
    region.Append("red \x1b]0;title\x07 tab\tend\rcr\r\n", 0, 4, 0);
    std::string pid = std::to_string(region.Pid());

    ToolRun tail = RunTool(dir, {"tail", pid});
    ASSERT_EQ(tail.code, kOk) << tail.output;
    EXPECT_EQ(tail.output.find('\x1b'), std::string::npos) << tail.output;
    EXPECT_EQ(tail.output.find('\x07'), std::string::npos) << tail.output;
    // The ESC comes out as four visible characters, a backslash and x1b, so the name can still be
    // recognised but no longer switches the colour.
    EXPECT_TRUE(Has(tail.output, "[ERROR \\x1b[31mEv ")) << tail.output;
    // Tabs and the record's line break stay; a lone CR does not.
    EXPECT_TRUE(Has(tail.output, "] red \\x1b]0;title\\x07 tab\tend\\x0dcr\r\n")) << tail.output;

    ToolRun modules = RunTool(dir, {"modules", pid});
    EXPECT_TRUE(Has(modules.output, "0    \\x1b[31mEv ")) << modules.output;
    EXPECT_EQ(modules.output.find('\x1b'), std::string::npos) << modules.output;

    ToolRun json = RunTool(dir, {"tail", pid, "-o", "json"});
    ASSERT_EQ(json.code, kOk) << json.output;
    // JSON does not allow raw control characters in strings, so the output holds none, and parsing
    // gives the original bytes back below. Unlike the terminal form, this one loses nothing of the
    // name.
    EXPECT_EQ(json.output.find('\x1b'), std::string::npos) << json.output;
    nlohmann::json object = nlohmann::json::parse(Lines(json.output).at(0));
    EXPECT_EQ(object.at("module"), "\x1b[31mEv");
    EXPECT_EQ(object.at("text"), "red \x1b]0;title\x07 tab\tend\rcr");
}

}  // namespace
}  // namespace tqlog

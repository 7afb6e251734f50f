// tqlogctl's syslog messages and targets, linked from tqlogctl_core: the
// RFC 5424 text of a record, its octet-counted frame, facilities and
// targets, without a receiver.
#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <string>

#include "records/local_time.h"
#include "shipping/syslog_message.h"
#include "shipping/syslog_target.h"

namespace tqlogctl {
namespace {

// The length stays zero here, so the messages below come out right only if the formatter finds the
// end of the text without it. Zeroing the record also keeps both copied fields terminated.
TQLogRecord MakeRecord(unsigned level, const char* module, const char* text) {
    TQLogRecord record{};
    record.timeSec = 1773497366;
    record.timeMs = 123;
    record.level = level;
    std::strncpy(record.moduleName, module, sizeof(record.moduleName) - 1);
    std::strncpy(record.text, text, sizeof(record.text) - 1);
    return record;
}

TEST(SyslogMessage, HeaderStructuredDataAndMessage) {
    SyslogOrigin origin;
    origin.facility = 16;  // local0
    origin.hostname = "web01";
    origin.appName = "my service";
    origin.processId = 4711;
    const std::string message =
        FormatSyslogMessage(MakeRecord(4, "Net", "(src/a\"b].cpp):120 \r\nconnection refused\r\n"), origin);
    const std::string time = IsoTime(1773497366, 123);
    // The number in front is facility * 8 + severity: 16 * 8 + 3 = 131 for ERROR. Blanks separate
    // the header fields, so the one in the application name becomes an underscore. Inside a quoted
    // value, the quote and the closing bracket get a backslash, or they would end the value or the
    // element early. File and line move out of the text into the structured data.
    EXPECT_EQ(message, "<131>1 " + time +
                           " web01 my_service 4711 Net [tqlog@32473 module=\"Net\" file=\"src/a\\\"b\\].cpp\" "
                           "line=\"120\"] connection refused");

    // No file and line, an empty text, an empty module and host name.
    origin.facility = 1;
    origin.hostname = "";
    const std::string bare = FormatSyslogMessage(MakeRecord(0, "", "\n"), origin);
    // Here 1 * 8 + 7 = 15. An empty host name or module becomes "-", because a header field may
    // not be empty, while the quoted module value may. With no text left, the message ends at the
    // bracket without a trailing blank.
    EXPECT_EQ(bare, "<15>1 " + time + " - my_service 4711 - [tqlog@32473 module=\"\"]");
}

TEST(SyslogMessage, OctetCountedFrame) {
    // The count covers the message alone, not itself or the blank after it: 5 characters up to the
    // version, 10 for the five dashes with their blanks and 2 for " x" make 17.
    EXPECT_EQ(OctetCountedFrame("<14>1 - - - - - x"), "17 <14>1 - - - - - x");
    EXPECT_EQ(OctetCountedFrame(""), "0 ");
    EXPECT_EQ(WithoutLineBreak("a\r\n"), "a");
    // Only one line break is taken off, so an empty line at the end survives. A carriage return
    // alone is not a line break.
    EXPECT_EQ(WithoutLineBreak("a\n\n"), "a\n");
    EXPECT_EQ(WithoutLineBreak("a\r"), "a\r");
}

TEST(SyslogFacility, NamesAndNumbers) {
    struct Case {
        const char* text;
        int facility;  // -1: refused
    };
    // Names are matched in either case, and numbers run from 0 to 23. "001" is refused although
    // its value would be in range, so leading zeros are not accepted.
    for (const Case& c : {Case{"kern", 0}, Case{"USER", 1}, Case{"daemon", 3}, Case{"authpriv", 10}, Case{"ftp", 11},
                          Case{"local0", 16}, Case{"Local7", 23}, Case{"0", 0}, Case{"23", 23}, Case{"24", -1},
                          Case{"local8", -1}, Case{"", -1}, Case{"-1", -1}, Case{"usr", -1}, Case{"001", -1}}) {
        int facility = -1;
        EXPECT_EQ(ParseFacility(c.text, &facility), c.facility >= 0) << c.text;
        if (c.facility >= 0) {
            EXPECT_EQ(facility, c.facility) << c.text;
        }
    }
}

TEST(SyslogTargets, TransportsHostsPortsAndMistakes) {
    struct Case {
        const char* text;
        Transport transport;
        const char* host;
        int port;
        const char* path;
    };
    // The default port depends on the transport: 514 for udp, 2514 for relp. Brackets are taken
    // off an IPv6 host. A unix target has a path instead of a host, and its port keeps the
    // default.
    for (const Case& c : {Case{"udp://loghost", Transport::kUdp, "loghost", 514, ""},
                          Case{"tcp://127.0.0.1:6514", Transport::kTcp, "127.0.0.1", 6514, ""},
                          Case{"tcp://[::1]:515", Transport::kTcp, "::1", 515, ""},
                          Case{"udp://[fe80::1]", Transport::kUdp, "fe80::1", 514, ""},
                          Case{"relp://loghost", Transport::kRelp, "loghost", 2514, ""},
                          Case{"relp+tls://[::1]:6514", Transport::kRelp, "::1", 6514, ""},
                          Case{"unix:/dev/log", Transport::kLocal, "", 514, "/dev/log"}}) {
        SyslogTarget target;
        std::string error;
        ASSERT_TRUE(ParseSyslogTarget(c.text, &target, &error)) << c.text << ": " << error;
        EXPECT_EQ(target.transport, c.transport) << c.text;
        EXPECT_EQ(target.host, c.host) << c.text;
        EXPECT_EQ(target.port, c.port) << c.text;
        EXPECT_EQ(target.path, c.path) << c.text;
        EXPECT_EQ(target.text, c.text);
        // Both relp schemes give the same transport, so this flag is the only thing that tells
        // them apart. Finding the prefix at position 0 means that the text starts with it.
        EXPECT_EQ(target.tls, std::string(c.text).rfind("relp+tls:", 0) == 0) << c.text;
    }
    struct Bad {
        const char* text;
        const char* says;
    };
    // The message has to name the part that is wrong. A missing host is told even when a port
    // follows, and port 0 is refused because a message cannot be sent to it. After a closing
    // bracket only a colon and a port may follow.
    for (const Bad& c : {Bad{"loghost", "a target is"}, Bad{"http://x", "a target is"}, Bad{"unix:", "needs the path"},
                         Bad{"tcp://", "host is missing"}, Bad{"tcp://:514", "host is missing"},
                         Bad{"udp://h:0", "is not a port"}, Bad{"udp://h:65536", "is not a port"},
                         Bad{"udp://h:", "is not a port"}, Bad{"tcp://[::1", "closing ']'"},
                         Bad{"tcp://[::1]514", "expected ':PORT'"},
                         Bad{"relp://", "host is missing"}, Bad{"tls://h", "a target is"}}) {
        SyslogTarget target;
        std::string error;
        EXPECT_FALSE(ParseSyslogTarget(c.text, &target, &error)) << c.text;
        EXPECT_NE(error.find(c.says), std::string::npos) << c.text << ": " << error;
    }
}

}  // namespace
}  // namespace tqlogctl

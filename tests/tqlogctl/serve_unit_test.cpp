// The console's pure rules: listen addresses, the Host and Origin values it
// accepts, pid lists and Last-Event-ID.
#include <gtest/gtest.h>

#include "serve/access.h"
#include "serve/event_stream.h"

namespace tqlogctl {
namespace {

TEST(ServeRulesTest, ListenAddresses) {
    struct Case {
        const char* text;
        bool ok;
        const char* host;
        int port;
    };
    // Without a host the address is loopback, so nothing is opened to the network unless asked
    // for. Port 0 is accepted, which lets the system pick a free one. An IPv6 address needs
    // brackets, since "::1:80" could be read in two ways, and 65536 is one above the highest port.
    const Case cases[] = {
        {"127.0.0.1:8080", true, "127.0.0.1", 8080}, {":0", true, "127.0.0.1", 0},
        {"9000", true, "127.0.0.1", 9000},           {"[::1]:80", true, "::1", 80},
        {"0.0.0.0:1", true, "0.0.0.0", 1},           {"::1:80", false, "", 0},
        {"127.0.0.1:65536", false, "", 0},           {"127.0.0.1:", false, "", 0},
        {"[::1]80", false, "", 0},                   {"a b:1", false, "", 0},
    };
    for (const Case& each : cases) {
        ListenAddress address;
        std::string error;
        ASSERT_EQ(ParseListenAddress(each.text, &address, &error), each.ok) << each.text << ": " << error;
        // A refused address has no host or port to compare.
        if (!each.ok) continue;
        EXPECT_EQ(address.host, each.host) << each.text;
        EXPECT_EQ(address.port, each.port) << each.text;
    }
}

TEST(ServeRulesTest, HostAndOriginOfWrites) {
    AccessPolicy policy;
    policy.readToken = "r";
    policy.writeToken = "w";
    policy.hosts = AllowedHosts("127.0.0.1", 8717);
    // Token, method and content type are fixed at values that pass, so the status depends on Host
    // and Origin alone.
    auto judge = [&policy](const std::string& host, const std::string& origin) {
        RequestFacts request{"POST", "/api/processes/1/modules/all", host, origin, "Bearer w", "1",
                             "application/json; charset=utf-8"};
        return Judge(request, policy).status;
    };
    // A missing Origin is accepted. The loopback names stand for each other, so Host and Origin
    // may use different ones, in either case.
    EXPECT_EQ(judge("127.0.0.1:8717", ""), 200);
    EXPECT_EQ(judge("localhost:8717", "http://localhost:8717"), 200);
    EXPECT_EQ(judge("[::1]:8717", "http://[::1]:8717"), 200);
    EXPECT_EQ(judge("LOCALHOST:8717", "http://127.0.0.1:8717"), 200);
    // A wrong Host gives 421. The port is part of the comparison, so leaving it out fails as well.
    EXPECT_EQ(judge("127.0.0.1", ""), 421);
    EXPECT_EQ(judge("127.0.0.1:8718", ""), 421);
    EXPECT_EQ(judge("attacker.example:8717", ""), 421);
    // The Host is right here, so the refusal is 403. Scheme, name and port must all match in full;
    // a longer name that merely begins with an accepted one is refused.
    EXPECT_EQ(judge("127.0.0.1:8717", "https://127.0.0.1:8717"), 403);
    EXPECT_EQ(judge("127.0.0.1:8717", "http://127.0.0.1:8717.attacker.example"), 403);
    EXPECT_EQ(judge("127.0.0.1:8717", "http://127.0.0.1:9999"), 403);
    // An address other than loopback answers to itself only.
    EXPECT_EQ(AllowedHosts("192.0.2.7", 80), (std::set<std::string>{"192.0.2.7:80"}));
}

TEST(ServeRulesTest, AReadOnlyPolicyHasNoWriteToken) {
    AccessPolicy policy;
    policy.readToken = "r";
    policy.hosts = AllowedHosts("127.0.0.1", 1);
    // No write token is set, so a bearer value with nothing in it must not count as equal to it.
    RequestFacts request{"POST", "/api/x", "127.0.0.1:1", "", "Bearer ", "1", "application/json"};
    EXPECT_EQ(Judge(request, policy).status, 401);
    // The read token is known, so the answer changes from 401 to 403: recognised, but not enough
    // for a POST. The scheme name may be in lower case.
    request.authorization = "bearer r";
    EXPECT_EQ(Judge(request, policy).status, 403);
    request.method = "GET";
    EXPECT_EQ(Judge(request, policy).token, TokenKind::kRead);
}

TEST(ServeRulesTest, PidListsAndLastEventIds) {
    std::vector<int> pids;
    EXPECT_TRUE(ParsePidList("12,7", &pids));
    EXPECT_EQ(pids, (std::vector<int>{12, 7}));
    // Zero, negative numbers, empty entries and values too large for an int refuse the whole list.
    for (const char* bad : {"", ",", "1,", "0", "-1", "1x", "9999999999"}) EXPECT_FALSE(ParsePidList(bad, &pids)) << bad;

    // The id is the run of the server, a dash and the event number. Event 41 was received, so
    // sending resumes at 42. An id that is malformed or from another run gives 0.
    EXPECT_EQ(ResumeAfter("ab12-41", "ab12"), 42u);
    EXPECT_EQ(ResumeAfter("ffff-41", "ab12"), 0u);  // another run of the server
    EXPECT_EQ(ResumeAfter("ab12-", "ab12"), 0u);
    EXPECT_EQ(ResumeAfter("ab12-4x", "ab12"), 0u);
    EXPECT_EQ(ResumeAfter("", "ab12"), 0u);
}

}  // namespace
}  // namespace tqlogctl

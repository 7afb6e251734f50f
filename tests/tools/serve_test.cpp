// tqlogctl serve against real hosts: the built tool listening on 127.0.0.1,
// asked with cpp-httplib's client and, for streams held open, plain
// sockets. The host role here is also the one the browser test starts
// (tests/browser/).
#include <gtest/gtest.h>

#ifndef _WIN32

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "core/manager.h"
#include "tools/tool_runner.h"

namespace tqlog {
namespace test {

// A host for the console: modules Main, Net (file and line) and Disk, a
// first record "TAG hello"; then every 50 ms "TAG tick N" at DEBUG on Net
// (shown only once Net is at debug), until TAG.stop exists. Each TAG.say
// file that appears is logged as one INFO record of Main and removed.
// args: ini, directory, tag.
TQLOG_CHILD_ROLE(serve_host) {
    // The path is set before the manager is first asked for, so that this host runs with the ini
    // written for it.
    SetConfigPathForTesting(args.at(0));
    const std::string dir = args.at(1);
    const std::string tag = args.at(2);
    ITQLOGManager* log = getTQLogInst();
    CHILD_CHECK(log != nullptr);
    // Module 0 is Main, so the two registered here must get 1 and 2. The Log calls below and the
    // tests, which read modules[1] as Net, use these numbers.
    CHILD_CHECK(log->RegisterModule("Net", 0, TQLOG_FLAG_FILELINE) == 1);
    CHILD_CHECK(log->RegisterModule("Disk", 0, 0) == 2);
    log->Log(0, TQLOG_LEVEL_INFO, "", 0, "%s hello\n", tag.c_str());
    // Written after the first record, because the parent waits for this file: once it is there,
    // "hello" has been logged and a test may count on it.
    WriteFile(dir + "/" + tag + ".ready", "ready\n");
    for (int i = 0; !FileExists(dir + "/" + tag + ".stop"); ++i) {
        const std::string say = dir + "/" + tag + ".say";
        if (FileExists(say)) {
            // The text is passed as an argument and not as the format, so a percent sign in it is
            // logged as it stands.
            log->Log(0, TQLOG_LEVEL_WARN, "", 0, "%s", ReadFile(say).c_str());
            // Removing the file is the answer to the parent: Say waits for it, so it must come
            // after the Log call.
            std::remove(say.c_str());
        }
        log->Log(1, TQLOG_LEVEL_DEBUG, "serve_test.cpp", 42, "%s tick %d\n", tag.c_str(), i);
        SleepMs(50);
    }
    log->Shutdown();
    return 0;
}

}  // namespace test

namespace {

using namespace test;
using Json = nlohmann::json;

// The parent's side of the serve_host role. The two processes talk through files in the shared
// directory: the host creates .ready, the parent creates .say and .stop. The object keeps a
// reference to the directory, which must therefore outlive it; the tests declare the TempDir
// first.
class ServeHost {
public:
    ServeHost(const TempDir& dir, const std::string& tag) : dir_(dir), tag_(tag) {
        const std::string ini = dir.File(tag + ".ini");
        WriteFile(ini, kSyncRingConfig);
        // The wait for .ready runs only if the child could be started. Started() is true when both
        // succeeded, so tests check it before they use Pid() or Say().
        started_ = child_.StartRole("serve_host", {ini, dir.Path(), tag}, dir.File(tag + ".log")) &&
                   WaitForFileContent(dir.File(tag + ".ready"), "ready");
    }
    // A test may have stopped the host already; the second call then finds started_ false and
    // returns.
    ~ServeHost() { Stop(); }
    bool Started() const { return started_; }
    int Pid() const { return static_cast<int>(child_.Pid()); }
    // Logs text as one record (written atomically: the host never sees half).
    void Say(const std::string& text) {
        const std::string part = dir_.File(tag_ + ".say.part");
        WriteFile(part, text);
        // The part file has a name that the host does not look for, and the rename puts the
        // finished file in place in one step.
        std::rename(part.c_str(), dir_.File(tag_ + ".say").c_str());
        // Waits until the host has taken the text, for at most 200 times 10 ms, or 2 s. Because
        // the record is logged by then, calls to Say on two hosts, one after the other, produce
        // records in that order.
        for (int i = 0; i < 200 && FileExists(dir_.File(tag_ + ".say")); ++i) SleepMs(10);
    }
    void Stop() {
        if (!started_) return;
        WriteFile(dir_.File(tag_ + ".stop"), "stop\n");
        // Waits for the process to end, so after Stop the host is gone and not merely asked to
        // leave.
        child_.Wait();
        started_ = false;
    }

private:
    const TempDir& dir_;
    std::string tag_;
    ChildProcess child_;
    bool started_ = false;
};

// The console as the built tool runs it, on a free port.
class Console {
public:
    // Starts the tool and learns its address from what it prints. Port 0 lets the system choose a
    // free one, so consoles can run side by side. If the tool does not start or prints no URL in
    // time, port stays 0, which the tests check first. --allow-root is given so that the tests
    // also run as root.
    Console(const TempDir& dir, const std::vector<std::string>& extra = {}) : dir_(dir) {
        std::vector<std::string> args = {"serve", "--listen", "127.0.0.1:0", "--allow-root"};
        args.insert(args.end(), extra.begin(), extra.end());
        if (!child_.StartProgram(ToolPath(), args, dir.File("serve.out"))) return;
        // The groups are the port, the read token, the optional write part and the write token
        // inside it. The line break at the end is needed: since the write part is optional, a line
        // read while half written could otherwise pass for one without a write token.
        static const std::regex url(R"(http://127\.0\.0\.1:(\d+)/#read=([0-9a-f]{32})(&write=([0-9a-f]{32}))?\n)");
        // Up to 500 tries with 20 ms between them, so about ten seconds for the tool to come up.
        for (int i = 0; i < 500; ++i) {
            std::smatch match;
            // The output is kept in a variable because the match refers to positions in this
            // string and is read after the search.
            const std::string out = Output();
            if (std::regex_search(out, match, url)) {
                port = std::stoi(match[1]);
                read = match[2];
                // With --read-only group 4 takes no part in the match and gives an empty string,
                // so write stays empty.
                write = match[4];
                printed = match[0];
                return;
            }
            SleepMs(20);
        }
    }
    ~Console() { child_.Kill(); }
    // The file is read anew on each call, so it also shows what the tool has written since it
    // started, such as the audit lines.
    std::string Output() const { return ReadFile(dir_.File("serve.out")); }
    std::string Host() const { return "127.0.0.1:" + std::to_string(port); }

    // An empty token sends no Authorization header at all, which is how the tests ask without one.
    // The result is empty if no response came, so callers check it before they look at the status.
    httplib::Result Get(const std::string& path, const std::string& token, httplib::Headers headers = {}) const {
        httplib::Client client("127.0.0.1", port);
        client.set_read_timeout(10, 0);
        if (!token.empty()) headers.emplace("Authorization", "Bearer " + token);
        return client.Get(path.c_str(), headers);
    }
    // A write as the page sends it, with what the caller changes.
    httplib::Result Post(const std::string& path, const std::string& token, const std::string& body,
                         httplib::Headers headers = {{"X-TQLog-Request", "1"}},
                         const std::string& type = "application/json") const {
        // Headers given by the caller take the place of the default ones and are not added to
        // them: a call with an empty list sends no X-TQLog-Request, and one that sets Origin has
        // to repeat it.
        httplib::Client client("127.0.0.1", port);
        client.set_read_timeout(10, 0);
        if (!token.empty()) headers.emplace("Authorization", "Bearer " + token);
        return client.Post(path.c_str(), headers, body, type.c_str());
    }

    int port = 0;
    std::string read;
    std::string write;
    std::string printed;

private:
    const TempDir& dir_;
    ChildProcess child_;
};

// A stream held open on a socket of its own, read as it arrives.
class RawStream {
public:
    // Sends a request written by hand and leaves the connection open, which an ordinary client
    // call would not do for a response without an end. A failure to connect or send is not
    // reported here; it shows when WaitFor does not find its text.
    RawStream(int port, const std::string& request) {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) return;
        // MSG_NOSIGNAL makes a connection closed by the other side an error of this call; without
        // it SIGPIPE would end the whole test program.
        if (send(fd_, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) return;
    }
    ~RawStream() {
        if (fd_ >= 0) close(fd_);
    }
    // Reads until the bytes received hold text, or timeoutMs passed.
    bool WaitFor(const std::string& text, int timeoutMs = 10000) {
        // The deadline covers the whole wait, not each read, so a stream that keeps sending other
        // text cannot prolong it. The steady clock is not affected when the system time is set.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        // The search runs over everything received so far. A text split between two reads is
        // found, and one that arrived during an earlier wait returns true at once, without
        // reading.
        while (received.find(text) == std::string::npos) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd ready{fd_, POLLIN, 0};
            // After a timeout or an interrupted poll the loop goes round again and works out the
            // time left, so the one way out for lack of time is the check above.
            if (poll(&ready, 1, static_cast<int>(left.count())) <= 0) continue;
            char buffer[65536];
            const ssize_t n = recv(fd_, buffer, sizeof(buffer), 0);
            // The other side has closed the connection or the read failed; no more will come, so
            // waiting for the deadline would be pointless.
            if (n <= 0) return received.find(text) != std::string::npos;
            received.append(buffer, static_cast<std::size_t>(n));
        }
        return true;
    }
    std::string received;

private:
    int fd_ = -1;
};

// Builds the request that RawStream sends. Host must be the console's own address, since another
// one is answered with 421, and the empty line at the end completes the headers. lastId is what a
// browser sends when it reconnects: the id of the last event it saw.
std::string StreamRequest(const Console& console, const std::string& query = "", const std::string& lastId = "") {
    std::string request = "GET /api/stream" + query + " HTTP/1.1\r\nHost: " + console.Host() +
                          "\r\nAuthorization: Bearer " + console.read + "\r\n";
    if (!lastId.empty()) request += "Last-Event-ID: " + lastId + "\r\n";
    return request + "\r\n";
}

// An event without a line naming its type counts as a record, hence the default.
struct Event {
    std::string id;
    std::string type = "record";
    Json data;
};

// The whole events in what a stream received (chunk sizes between them are
// skipped: each chunk holds whole events).
std::vector<Event> Events(const std::string& received) {
    // Collects the lines of one event until an empty line closes it. The lines "id: x" and "data:
    // {}" followed by an empty one give one event with id x. An event whose closing line has not
    // arrived yet is left out, so callers first wait for a text they know.
    std::vector<Event> events;
    Event event;
    std::string data;
    bool any = false;
    for (const std::string& line : Lines(received)) {
        std::string text = line;
        if (!text.empty() && text.back() == '\r') text.pop_back();
        if (text.rfind("id: ", 0) == 0) {
            event.id = text.substr(4);
        } else if (text.rfind("event: ", 0) == 0) {
            event.type = text.substr(7);
        } else if (text.rfind("data: ", 0) == 0) {
            data = text.substr(6);
            // Set by a data line alone. The empty lines after the response headers, after a retry
            // line or at the end of a chunk therefore do not produce an event.
            any = true;
        } else if (text.empty() && any) {
            event.data = Json::parse(data);
            events.push_back(event);
            // Starting afresh sets the type back to "record"; otherwise the events after an
            // "ended" would carry its type as well.
            event = Event{};
            any = false;
        }
    }
    return events;
}

// The texts of our hosts' records in stream order ("A hello", "B hi").
std::vector<std::string> OurTexts(const std::vector<Event>& events, const std::vector<int>& pids) {
    std::vector<std::string> texts;
    for (const Event& event : events) {
        // Other processes of this user may be logging too; the records of
        // one ring keep the order of their writes (threads may interleave
        // times).
        if (event.type != "record" || std::find(pids.begin(), pids.end(), event.data["pid"].get<int>()) == pids.end()) {
            continue;
        }
        const int pid = event.data["pid"].get<int>();
        if (std::find(pids.begin(), pids.end(), pid) == pids.end()) continue;
        const std::string text = event.data["text"].get<std::string>();
        // The ticks come at their own pace and would make the expected lists unpredictable, so
        // they are dropped.
        if (text.find(" tick ") == std::string::npos) texts.push_back(text);
    }
    return texts;
}

// Takes the tokens from the printed URL. With --read-only there is no write token to print, and
// the read token does not open the way to a change.
TEST(ServeTest, PrintsTheUrlWithBothTokensOrOnlyTheReadOne) {
    TempDir dir;
    Console console(dir);
    ASSERT_NE(console.port, 0) << console.Output();
    EXPECT_FALSE(console.write.empty());
    EXPECT_NE(console.read, console.write);

    TempDir readOnlyDir;
    Console readOnly(readOnlyDir, {"--read-only"});
    ASSERT_NE(readOnly.port, 0) << readOnly.Output();
    EXPECT_EQ(readOnly.printed.find("write="), std::string::npos) << readOnly.printed;
    // The status is 403 and not 404, although no host of this test has pid 1: permission is
    // decided before the process is looked up.
    auto refused = readOnly.Post("/api/processes/1/modules/all", readOnly.read, R"({"level":"debug"})");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 403);
}

// Starts the tool directly instead of through Console, which would add --allow-root itself. The
// tool must end by its own decision, because RunTool returns its exit code.
TEST(ServeTest, RefusesToRunAsRootWithoutAllowRoot) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
    TempDir dir;
    ToolRun run = RunTool(dir, {"serve", "--listen", "127.0.0.1:0"});
    EXPECT_EQ(run.code, kUsage);
    EXPECT_TRUE(Has(run.output, "--allow-root")) << run.output;
}

// Each rule of access, as a table: what a request carries and the status it
// gets.
TEST(ServeTest, EndpointTable) {
    // The rows share one host and one console and run in the order listed. Most take a request
    // that would succeed and change one thing about it, so the status can be traced to that one
    // thing; the last row sends the unchanged write and must get 200.
    TempDir dir;
    ServeHost host(dir, "T");
    ASSERT_TRUE(host.Started());
    Console console(dir);
    ASSERT_NE(console.port, 0) << console.Output();
    const std::string pid = std::to_string(host.Pid());
    const std::string net = "/api/processes/" + pid + "/modules/Net";
    const std::string level = R"({"level":"debug"})";
    // What a browser sends from the console's own page: the custom header and an Origin equal to
    // the address the page came from.
    const httplib::Headers asPage = {{"X-TQLog-Request", "1"}, {"Origin", "http://" + console.Host()}};

    // The request is a function, so nothing is sent while the table is built; each goes out when
    // the loop reaches its row.
    struct Case {
        const char* name;
        std::function<httplib::Result()> request;
        int status;
    };
    const std::vector<Case> cases = {
        {"the page needs no token", [&] { return console.Get("/", ""); }, 200},
        {"no token", [&] { return console.Get("/api/processes", ""); }, 401},
        {"a wrong token", [&] { return console.Get("/api/processes", std::string(32, 'a')); }, 401},
        {"the read token reads", [&] { return console.Get("/api/processes", console.read); }, 200},
        {"the write token reads", [&] { return console.Get("/api/processes", console.write); }, 200},
        {"the read token writing", [&] { return console.Post(net, console.read, level, asPage); }, 403},
        {"a foreign Origin", [&] {
             // This list replaces asPage and repeats the custom header, so the Origin is the one
             // thing that differs from a valid write.
             return console.Post(net, console.write, level,
                                 {{"X-TQLog-Request", "1"}, {"Origin", "http://evil.example"}});
         }, 403},
        {"an Origin of null", [&] {
             // Browsers send the word null as Origin for pages without a usable one, such as a
             // sandboxed frame. It must not be taken for a missing header.
             return console.Post(net, console.write, level, {{"X-TQLog-Request", "1"}, {"Origin", "null"}});
         }, 403},
        {"a rebinding Host", [&] {
             // Port and token are right, so the name in Host alone leads to the refusal. The next
             // row shows that this also holds for the page, which needs no token.
             return console.Get("/api/processes", console.read,
                                {{"Host", "evil.example:" + std::to_string(console.port)}});
         }, 421},
        {"a rebinding Host for the page", [&] { return console.Get("/", "", {{"Host", "evil.example"}}); }, 421},
        {"a form body", [&] {
             // A plain HTML form can send this type to another site without asking first, which is
             // why the type is checked and not just the body.
             return console.Post(net, console.write, "level=debug", asPage, "application/x-www-form-urlencoded");
         }, 415},
        {"a text body", [&] { return console.Post(net, console.write, level, asPage, "text/plain"); }, 415},
        {"no custom header", [&] { return console.Post(net, console.write, level, {}); }, 403},
        {"an unknown pid", [&] { return console.Get("/api/processes/999999999/dump", console.read); }, 404},
        {"an unknown pid changed", [&] {
             return console.Post("/api/processes/999999999/modules/all", console.write, level, asPage);
         }, 404},
        {"an unknown module", [&] {
             // The process exists here, unlike in the row before, so this 404 comes from the
             // module's name.
             return console.Post("/api/processes/" + pid + "/modules/Nope", console.write, level, asPage);
         }, 404},
        {"not a level", [&] { return console.Post(net, console.write, R"({"level":"loud"})", asPage); }, 400},
        {"neither field", [&] { return console.Post(net, console.write, R"({"colour":1})", asPage); }, 400},
        {"not JSON", [&] { return console.Post(net, console.write, "{", asPage); }, 400},
        {"a bad pid list", [&] { return console.Get("/api/stream?pid=1,x", console.read); }, 400},
        {"an unknown endpoint", [&] { return console.Get("/api/nothing", console.read); }, 404},
        {"the write as the page sends it", [&] { return console.Post(net, console.write, level, asPage); }, 200},
    };
    for (const Case& each : cases) {
        httplib::Result result = each.request();
        // Checked before the status is read: without a response there is nothing to dereference,
        // and the row's name tells which request got none.
        ASSERT_TRUE(result) << each.name;
        EXPECT_EQ(result->status, each.status) << each.name << ": " << result->body;
        // No response lets another site read it, and every one limits what a
        // page may load.
        EXPECT_FALSE(result->has_header("Access-Control-Allow-Origin")) << each.name;
        EXPECT_NE(result->get_header_value("Content-Security-Policy").find("default-src 'none'"), std::string::npos)
            << each.name;
        if (each.status == 401) {
            // HTTP requires this header with a 401, to tell the client how to identify itself.
            EXPECT_EQ(result->get_header_value("WWW-Authenticate"), "Bearer") << each.name;
        }
    }
}

TEST(ServeTest, ListsProcessesWithModulesAndDumpsARing) {
    TempDir dir;
    ServeHost host(dir, "L");
    ASSERT_TRUE(host.Started());
    Console console(dir);
    ASSERT_NE(console.port, 0) << console.Output();

    auto list = console.Get("/api/processes", console.read);
    ASSERT_TRUE(list);
    // Stays null if the host is not in the list, and the check after the loop then fails with the
    // whole list in its message. A search is needed because other logging processes may be listed
    // as well.
    Json ours;
    for (const Json& process : Json::parse(list->body)) {
        if (process["pid"] == host.Pid()) ours = process;
    }
    ASSERT_TRUE(ours.is_object()) << list->body;
    EXPECT_EQ(ours["sink"], "ring");
    EXPECT_FALSE(ours["user"].get<std::string>().empty());
    EXPECT_FALSE(ours["start"].get<std::string>().empty());
    ASSERT_EQ(ours["modules"].size(), 3u);
    // The whole object is compared, so a missing or an additional field fails too; the order of
    // the fields does not matter.
    EXPECT_EQ(ours["modules"][1], (Json{{"id", 1}, {"name", "Net"}, {"level", "info"}, {"enabled", true}}));

    auto dump = console.Get("/api/processes/" + std::to_string(host.Pid()) + "/dump", console.read);
    ASSERT_TRUE(dump);
    EXPECT_EQ(dump->status, 200);
    // The header makes a browser save the dump under a name instead of showing it.
    EXPECT_NE(dump->get_header_value("Content-Disposition").find("attachment; filename=\""), std::string::npos);
    EXPECT_TRUE(Has(dump->body, "] L hello\n")) << dump->body;
}

// The change reaches the host's control block, as another reader sees it,
// and each is audited on standard error.
TEST(ServeTest, ALevelChangeReachesTheHostsControlBlock) {
    TempDir dir;
    ServeHost host(dir, "C");
    ASSERT_TRUE(host.Started());
    Console console(dir);
    ASSERT_NE(console.port, 0) << console.Output();
    // The tests below add a module's name or "all", which stands for each module of the host.
    const std::string modules = "/api/processes/" + std::to_string(host.Pid()) + "/modules/";

    // The name is sent in lower case although the module is called Net, so the lookup must ignore
    // case.
    auto changed = console.Post(modules + "net", console.write, R"({"level":"debug"})");
    ASSERT_TRUE(changed);
    ASSERT_EQ(changed->status, 200) << changed->body;
    EXPECT_EQ(Json::parse(changed->body)["modules"][1]["level"], "debug");
    // One request changes both settings, and the level is given as a number: 5 is FATAL, as the
    // reader confirms below.
    auto disabled = console.Post(modules + "all", console.write, R"({"enabled":false,"level":5})");
    ASSERT_TRUE(disabled);
    ASSERT_EQ(disabled->status, 200) << disabled->body;

    // The result is read with the library's own reader in this process, not through the console,
    // so it shows what the host's shared memory holds and not what the console believes.
    ITQLOGReader* reader = getTQLOGReaderNew();
    ASSERT_NE(reader, nullptr);
    ASSERT_TRUE(reader->Attach(host.Pid()));
    for (unsigned char id = 0; id < 3; ++id) {
        // Net was at debug after the first change and must now be at FATAL like the others, so the
        // change to "all" overrides the earlier one.
        EXPECT_EQ(reader->GetModuleLevel(id), TQLOG_LEVEL_FATAL) << int(id);
        EXPECT_EQ(reader->GetModuleEnabled(id), 0) << int(id);
    }
    releaseTQLOGReader(reader);

    // Read once, without waiting, right after the answers; the test counts on the audit lines
    // being written by then.
    const std::string out = console.Output();
    // The line gives the time in UTC, the client's address and port, the process with its program
    // in parentheses, and the level before and after. The module appears under its real name, Net,
    // not as the request spelled it.
    const std::regex audit(R"(audit \d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ write token from 127\.0\.0\.1:\d+: )"
                           R"(process \d+ \(\S+\) module Net level info -> debug)");
    EXPECT_TRUE(std::regex_search(out, audit)) << out;
    // Disk was not touched by the first change, so its line starts from info. A change that also
    // disables the module says so at the end of the same line.
    EXPECT_TRUE(Has(out, "module Disk level info -> fatal disabled")) << out;
}

// Records of two hosts in time order; a reconnect with Last-Event-ID goes on
// after that event; ?pid= keeps one host's; an ended host is marked.
TEST(ServeTest, StreamMergesTwoHostsInTimeOrderAndResumes) {
    TempDir dir;
    ServeHost first(dir, "A");
    ServeHost second(dir, "B");
    // The second host is started after the first is ready, so "A hello" is older than "B hello".
    ASSERT_TRUE(first.Started() && second.Started());
    const std::vector<int> pids = {first.Pid(), second.Pid()};
    // Each call returns once its record is logged, so the four records get times in the order
    // written here, alternating between the two rings. Sending one ring after the other would give
    // a different order and fail.
    first.Say("A one");
    second.Say("B one");
    first.Say("A two");
    second.Say("B two");
    // Both rings are there when the console starts: it takes them up
    // together and merges what they hold.
    Console console(dir);
    ASSERT_NE(console.port, 0) << console.Output();

    RawStream stream(console.port, StreamRequest(console));
    // "B two" is the newest record, so once it has arrived the earlier ones must have come before
    // it.
    ASSERT_TRUE(stream.WaitFor("B two")) << stream.received;
    EXPECT_TRUE(Has(stream.received, "Content-Type: text/event-stream")) << stream.received;
    std::vector<Event> events = Events(stream.received);
    EXPECT_EQ(OurTexts(events, pids),
              (std::vector<std::string>{"A hello", "B hello", "A one", "B one", "A two", "B two"}));
    std::string previous;
    std::string afterOne;
    for (const Event& event : events) {
        // Other processes of this user may be logging too; the records of
        // one ring keep the order of their writes (threads may interleave
        // times).
        if (event.type != "record" || std::find(pids.begin(), pids.end(), event.data["pid"].get<int>()) == pids.end()) {
            continue;
        }
        // tail -o json's fields, and each id names its event.
        for (const char* field : {"time", "hostname", "level", "priority", "module", "pid", "exe", "text", "cursor"}) {
            EXPECT_TRUE(event.data.contains(field)) << field << " in " << event.data.dump();
        }
        // Times of equal form compare as strings in the order of time. Equal times are allowed, as
        // two records may fall into the same millisecond.
        EXPECT_LE(previous, event.data["time"].get<std::string>()) << event.data.dump();
        previous = event.data["time"].get<std::string>();
        // The id of a record in the middle is kept, so that the resumed stream has something from
        // both hosts to skip and something from both to send.
        if (event.data["text"] == "A one") afterOne = event.id;
    }
    ASSERT_FALSE(afterOne.empty());

    RawStream resumed(console.port, StreamRequest(console, "", afterOne));
    ASSERT_TRUE(resumed.WaitFor("B two")) << resumed.received;
    // Events up to and including "A one" are left out, also those of the other host: "B hello"
    // came before it and must not appear again.
    EXPECT_EQ(OurTexts(Events(resumed.received), pids), (std::vector<std::string>{"B one", "A two", "B two"}));

    RawStream onlySecond(console.port, StreamRequest(console, "?pid=" + std::to_string(second.Pid())));
    ASSERT_TRUE(onlySecond.WaitFor("B two")) << onlySecond.received;
    EXPECT_EQ(OurTexts(Events(onlySecond.received), pids), (std::vector<std::string>{"B hello", "B one", "B two"}));

    // Say returns after the record is logged, so it is in the ring before the host ends. The
    // stream must still deliver it before it marks the end.
    second.Say("B last");
    second.Stop();
    ASSERT_TRUE(onlySecond.WaitFor("event: ended")) << onlySecond.received;
    std::vector<Event> tail = Events(onlySecond.received);
    ASSERT_FALSE(tail.empty());
    // The mark comes after the last record, so a reader that sees it knows that nothing more
    // follows from this host.
    EXPECT_EQ(tail.back().type, "ended");
    EXPECT_EQ(tail.back().data["pid"], second.Pid());
    EXPECT_EQ(OurTexts(tail, pids).back(), "B last");
}

// Streams beyond the cap get 503 at once, and plain requests are still
// answered while the allowed ones stay open.
TEST(ServeTest, AStreamBeyondTheCapGets503) {
    TempDir dir;
    // No host is started: a stream takes a place under the cap even if there is nothing to send.
    Console console(dir, {"--max-streams", "2"});
    ASSERT_NE(console.port, 0) << console.Output();
    RawStream one(console.port, StreamRequest(console));
    RawStream two(console.port, StreamRequest(console));
    // The retry line shows that the stream is being served. Both must have got that far before the
    // third is opened, or the third might take one of the two places.
    ASSERT_TRUE(one.WaitFor("retry: ")) << one.received << console.Output();
    ASSERT_TRUE(two.WaitFor("retry: ")) << two.received << console.Output();

    RawStream three(console.port, StreamRequest(console));
    ASSERT_TRUE(three.WaitFor("\r\n\r\n")) << three.received;
    // Searching from position 0 backwards can match only at the start, so this asks whether the
    // response begins with the 503 status line.
    EXPECT_EQ(three.received.rfind("HTTP/1.1 503", 0), 0u) << three.received;
    EXPECT_TRUE(Has(three.received, "Retry-After: 5")) << three.received;

    const auto started = std::chrono::steady_clock::now();
    // Streams one and two are still open here, as their sockets close at the end of the test. If
    // each held up the server, this request would have to wait for them.
    auto list = console.Get("/api/processes", console.read);
    ASSERT_TRUE(list);
    EXPECT_EQ(list->status, 200);
    // The limit is half of the client's read timeout of ten seconds, so an answer that comes late
    // fails even though the client would still have accepted it.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

}  // namespace
}  // namespace tqlog

#endif

// tqlogctl forward against a real rsyslog that the test starts itself: a
// private configuration, work directory and pid file, listening on
// 127.0.0.1 and a socket in the test's directory only. rsyslog writes each
// message it receives through a template of the fields under test.
#include <gtest/gtest.h>

#ifndef _WIN32

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <fstream>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "core/manager.h"
#include "util/process_id.h"
#include "support/child_process.h"
#include "support/test_files.h"
#include "tools/tool_run.h"

namespace tqlog {
namespace {

using test::ChildProcess;
using test::TempDir;

const char kRsyslogd[] = "/usr/sbin/rsyslogd";
// Records are written by the caller: once a log call has returned, its
// record is in the ring.
const char kRingConfig[] = "[global]\ndefault_appender=0\nasyncmode=0\n[appender]\nbuffer_max_size=1\n";
// A file name with the characters a structured-data value must escape.
const char kOddFile[] = "src/we\"ird]\\name.cpp";

// A port on 127.0.0.1 that is free for both TCP and UDP just now. It is
// drawn below the system's range of ephemeral ports (32768 and up on
// Linux), so that the port of a receiver that is killed and started again
// is not handed meanwhile to the connections of tests running beside, nor
// to their receivers.
int FreePort() {
    static std::mt19937 random(static_cast<unsigned>(getpid()) * 2654435761u ^
                               static_cast<unsigned>(std::random_device()()));
    for (int attempt = 0; attempt < 200; ++attempt) {
        int tcp = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<std::uint16_t>(std::uniform_int_distribution<int>(20000, 32000)(random)));
        socklen_t length = sizeof(address);
        if (bind(tcp, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
            getsockname(tcp, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            close(tcp);
            continue;
        }
        int udp = socket(AF_INET, SOCK_DGRAM, 0);
        bool free = bind(udp, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
        close(udp);
        close(tcp);
        if (free) return ntohs(address.sin_port);
    }
    return 0;
}

bool Connects(int port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    close(fd);
    return connected;
}

// A probe message straight to the UDP input or the local socket.
void SendProbe(int port, const std::string& socketPath, const std::string& text) {
    std::string message = "<14>1 - - probe - - - " + text;
    int fd = socket(socketPath.empty() ? AF_INET : AF_UNIX, SOCK_DGRAM, 0);
    if (socketPath.empty()) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        sendto(fd, message.data(), message.size(), 0, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    } else {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", socketPath.c_str());
        sendto(fd, message.data(), message.size(), 0, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    }
    close(fd);
}

class Rsyslog {
public:
    // With relp, also a RELP input (imrelp) on a port of its own; its
    // messages are written before they are answered (direct queues, each
    // written out at the end of its transaction), so that an answered
    // message is in the file even when rsyslog is killed right after.
    // relpSettings go into the imrelp input as they are (its TLS ones).
    explicit Rsyslog(const TempDir& dir, bool relp = false, const std::string& relpSettings = "")
        : dir_(dir), port_(FreePort()) {
        std::filesystem::create_directories(dir.File("rsyslog-work"));
        std::ofstream config(dir.File("rsyslog.conf"));
        if (relp) {
            do relpPort_ = FreePort();
            while (relpPort_ == port_);
        }
        config << "global(workDirectory=\"" << dir.File("rsyslog-work") << "\")\n"
               << "main_queue(queue.type=\"Direct\")\n"
               << "module(load=\"imtcp\")\nmodule(load=\"imudp\")\n"
               << "module(load=\"imuxsock\" SysSock.Use=\"off\")\n"
               << "template(name=\"fields\" type=\"string\" string=\"%syslogfacility% %syslogseverity% "
                  "%hostname% %app-name% %procid% %msgid% %timereported:::date-rfc3339% "
                  "%structured-data% %msg%\\n\")\n"
               << "ruleset(name=\"received\") { action(type=\"omfile\" file=\"" << Received()
               << "\" template=\"fields\" asyncWriting=\"off\" flushOnTXEnd=\"on\" queue.type=\"Direct\") }\n"
               << "input(type=\"imtcp\" address=\"127.0.0.1\" port=\"" << port_ << "\" ruleset=\"received\")\n"
               << "input(type=\"imudp\" address=\"127.0.0.1\" port=\"" << port_ << "\" ruleset=\"received\")\n"
               << "input(type=\"imuxsock\" Socket=\"" << SocketPath()
               << "\" ruleset=\"received\" UseSpecialParser=\"off\" IgnoreTimestamp=\"off\" "
                  "RateLimit.Interval=\"0\")\n";
        if (relp) {
            config << "module(load=\"imrelp\")\ninput(type=\"imrelp\" address=\"127.0.0.1\" port=\"" << relpPort_
                   << "\" ruleset=\"received\"" << relpSettings << ")\n";
        }
    }
    ~Rsyslog() { Stop(); }

    // Starts rsyslogd and waits until each of its inputs has taken a probe.
    bool Start() {
        if (port_ == 0) return false;
        running_ = process_.StartProgram(kRsyslogd, {"-n", "-f", dir_.File("rsyslog.conf"), "-i", dir_.File("rsyslog.pid")},
                                         dir_.File("rsyslog.out"));
        if (!running_) return false;
        for (int attempt = 0; attempt < 400 && !Connects(port_); ++attempt) test::SleepMs(25);
        for (int attempt = 0; relpPort_ != 0 && attempt < 400 && !Connects(relpPort_); ++attempt) test::SleepMs(25);
        std::string probe = "up" + std::to_string(++starts_);
        for (int attempt = 0; attempt < 400; ++attempt) {
            std::string received = test::ReadFile(Received());
            bool udp = received.find(probe + "udp") != std::string::npos;
            bool local = received.find(probe + "unix") != std::string::npos;
            if (udp && local) return true;
            if (!udp) SendProbe(port_, "", probe + "udp");
            if (!local) SendProbe(0, SocketPath(), probe + "unix");
            test::SleepMs(25);
        }
        return false;
    }

    // Stops rsyslogd; it writes what it has received before it ends.
    void Stop() {
        if (!running_) return;
        kill(static_cast<pid_t>(process_.Pid()), SIGTERM);
        process_.Wait();
        running_ = false;
    }

    // Kills rsyslogd without a chance to write anything more.
    void Kill() {
        if (!running_) return;
        kill(static_cast<pid_t>(process_.Pid()), SIGKILL);
        process_.Wait();
        running_ = false;
    }

    int Port() const { return port_; }
    int RelpPort() const { return relpPort_; }
    std::string SocketPath() const { return dir_.File("log.sock"); }
    std::string Received() const { return dir_.File("received.log"); }
    std::string Output() const { return test::ReadFile(dir_.File("rsyslog.out")); }

private:
    const TempDir& dir_;
    int port_;
    int relpPort_ = 0;
    ChildProcess process_;
    bool running_ = false;
    int starts_ = 0;
};

// args: ini, half file, go file, tag, count, pause in microseconds, and
// optionally a mark. Logs count records "<tag> n=<i>" through the levels,
// on module "net" (with file and line) and "Main" in turn; after half of
// them it writes the half file and waits for the go file; at record number
// mark it writes the half file's name with ".mark" behind and waits for the
// go file's name with ".resume" behind.
TQLOG_CHILD_ROLE(syslog_host) {
    SetConfigPathForTesting(args.at(0));
    ITQLOGManager* log = getTQLogInst();
    CHILD_CHECK(log != nullptr);
    unsigned char net = log->RegisterModule("net", 0, TQLOG_FLAG_FILELINE);
    CHILD_CHECK(net == 1);
    log->SetModuleLevel(0, TQLOG_LEVEL_TRACE);
    log->SetModuleLevel(net, TQLOG_LEVEL_TRACE);
    int count = std::stoi(args.at(4));
    int pauseUs = std::stoi(args.at(5));
    int mark = args.size() > 6 ? std::stoi(args.at(6)) : -1;
    for (int i = 0; i < count; ++i) {
        if (i == mark) {
            test::WriteFile(args.at(1) + ".mark", "mark\n");
            while (!test::FileExists(args.at(2) + ".resume")) test::SleepMs(2);
        }
        if (i == count / 2) {
            test::WriteFile(args.at(1), "half\n");
            while (!test::FileExists(args.at(2))) test::SleepMs(2);
        }
        unsigned char module = i % 2 == 0 ? net : 0;
        log->Log(module, i % 6, kOddFile, 100 + i, "%s n=%d\r\n", args.at(3).c_str(), i);
        if (pauseUs > 0) usleep(static_cast<useconds_t>(pauseUs));
    }
    log->Shutdown();
    return 0;
}

struct Host {
    ChildProcess process;
    std::string tag;
};

// One message as rsyslog wrote it through the template.
struct Received {
    int facility = -1;
    int severity = -1;
    std::string hostname, app, procid, msgid, time, sd, msg;
};

bool ParseReceived(const std::string& line, Received* out) {
    static const std::regex kLine(
        R"(^(\d+) (\d) (\S+) (\S+) (\S+) (\S+) (\S+) (\[.*\]|-) (.*)$)");
    std::smatch match;
    if (!std::regex_match(line, match, kLine)) return false;
    out->facility = std::stoi(match[1]);
    out->severity = std::stoi(match[2]);
    out->hostname = match[3];
    out->app = match[4];
    out->procid = match[5];
    out->msgid = match[6];
    out->time = match[7];
    out->sd = match[8];
    out->msg = match[9];
    return true;
}

std::string ExpectedSd(int n) {
    if (n % 2 != 0) return "[tqlog@32473 module=\"Main\"]";
    return "[tqlog@32473 module=\"net\" file=\"src/we\\\"ird\\]\\\\name.cpp\" line=\"" + std::to_string(100 + n) + "\"]";
}

class ForwardTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (access(kRsyslogd, X_OK) != 0) GTEST_SKIP() << kRsyslogd << " is not installed";
        test::WriteFile(dir_.File("TQLogConf.ini"), kRingConfig);
    }

    // A host's tag, with this test process's id: under --all the forwarder
    // also sends what the hosts of tests running beside this one log.
    static std::string Tag(const std::string& name) { return name + std::to_string(getpid()); }

    // Starts a host that logs count records, the first half at once. With
    // a private name, the host runs as a copy of the test binary of that
    // name, which no other test's processes have.
    void StartHost(const std::string& name, int count, int pauseUs, int mark = -1, const std::string& privateName = "") {
        hosts_.push_back(std::make_unique<Host>());
        Host& host = *hosts_.back();
        host.tag = Tag(name);
        const std::string& tag = host.tag;
        std::vector<std::string> args = {dir_.File("TQLogConf.ini"), dir_.File(tag + ".half"), dir_.File("go"), tag,
                                         std::to_string(count), std::to_string(pauseUs), std::to_string(mark)};
        if (privateName.empty()) {
            ASSERT_TRUE(host.process.StartRole("syslog_host", args, dir_.File(tag + ".log")));
        } else {
            std::string program = dir_.File(privateName);
            if (!test::FileExists(program)) std::filesystem::copy_file(test::SelfPath(), program);
            args.insert(args.begin(), {"--tqlog-child", "syslog_host"});
            ASSERT_TRUE(host.process.StartProgram(program, args, dir_.File(tag + ".log")));
        }
        ASSERT_TRUE(test::WaitForFileContent(dir_.File(tag + ".half"), "half"));
    }

    std::vector<std::string> HostPids() const {
        std::vector<std::string> pids;
        for (const auto& host : hosts_) pids.push_back(std::to_string(host->process.Pid()));
        return pids;
    }

    // The received records of the hosts: tag -> n -> how often, with every
    // field checked against what the host logged.
    std::map<std::string, std::map<int, int>> CheckReceived(const std::string& path, int facility) {
        std::map<std::string, std::string> tagOfPid;
        for (const auto& host : hosts_) tagOfPid[std::to_string(host->process.Pid())] = host->tag;
        std::map<std::string, std::map<int, int>> seen;
        static const std::regex kTime(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d$)");
        std::ifstream in(path);
        for (std::string line; std::getline(in, line);) {
            Received r;
            EXPECT_TRUE(ParseReceived(line, &r)) << line;
            auto tag = tagOfPid.find(r.procid);
            if (r.app == "probe" || tag == tagOfPid.end()) continue;
            int n = -1;
            char rest = 0;
            EXPECT_EQ(std::sscanf(r.msg.c_str(), (tag->second + " n=%d%c").c_str(), &n, &rest), 1) << line;
            static const int kSeverity[] = {7, 7, 6, 4, 3, 2};
            EXPECT_EQ(r.facility, facility) << line;
            EXPECT_EQ(r.severity, kSeverity[n % 6]) << line;
            EXPECT_EQ(r.app, appName_) << line;
            EXPECT_EQ(r.msgid, n % 2 == 0 ? "net" : "Main") << line;
            EXPECT_EQ(r.sd, ExpectedSd(n)) << line;
            EXPECT_TRUE(std::regex_match(r.time, kTime)) << line;
            EXPECT_NE(r.hostname, "-") << line;
            ++seen[tag->second][n];
        }
        return seen;
    }

    // rsyslog has written each host's last record: everything sent before
    // it has been read, so stopping rsyslog loses nothing.
    void WaitForLastRecords(const Rsyslog& rsyslog, int count) {
        for (const auto& host : hosts_) {
            EXPECT_TRUE(test::WaitForFileContent(rsyslog.Received(), host->tag + " n=" + std::to_string(count - 1)))
                << host->tag;
        }
    }

    // The forwarder has sent what each host logged before it waits.
    void WaitForFirstHalves(const Rsyslog& rsyslog, int count) {
        for (const auto& host : hosts_) {
            ASSERT_TRUE(test::WaitForFileContent(rsyslog.Received(), host->tag + " n=" + std::to_string(count / 2 - 1)))
                << test::ReadFile(dir_.File("forward.out")) << rsyslog.Output();
        }
    }

    TempDir dir_;
    std::vector<std::unique_ptr<Host>> hosts_;
    std::string appName_ = "tqlog_tools_tests";
};

// The count in the forwarder's report of dropped messages, 0 without one.
unsigned long long DroppedCount(const std::string& errors) {
    std::size_t at = errors.find(" were dropped");
    if (at == std::string::npos) return 0;
    std::size_t start = errors.rfind("; ", at);
    return std::stoull(errors.substr(start + 2, at - start - 2));
}

TEST_F(ForwardTest, ThreeHostsOverTcpArriveOnceWithTheirFields) {
    Rsyslog rsyslog(dir_);
    ASSERT_TRUE(rsyslog.Start()) << rsyslog.Output();
    for (const char* tag : {"alpha", "beta", "gamma"}) StartHost(tag, 240, 200);
    std::vector<std::string> args = {"forward"};
    for (const std::string& pid : HostPids()) args.push_back(pid);
    for (const char* arg : {"--to", "", "--from-start", "--facility", "local3"}) args.push_back(arg);
    args[args.size() - 4] = "tcp://127.0.0.1:" + std::to_string(rsyslog.Port());
    ChildProcess forwarder;
    ASSERT_TRUE(forwarder.StartProgram(test::TqlogctlPath(), args, dir_.File("forward.out")));
    // The halves kept before the forwarder came, then the rest as it is logged.
    WaitForFirstHalves(rsyslog, 240);
    test::WriteFile(dir_.File("go"), "go\n");
    for (auto& host : hosts_) EXPECT_EQ(host->process.Wait(), 0);
    // It ends by itself once the hosts have ended.
    EXPECT_EQ(forwarder.Wait(), 0) << test::ReadFile(dir_.File("forward.out"));
    WaitForLastRecords(rsyslog, 240);
    rsyslog.Stop();

    auto seen = CheckReceived(rsyslog.Received(), 19);
    for (const char* name : {"alpha", "beta", "gamma"}) {
        ASSERT_EQ(seen[Tag(name)].size(), 240u) << name;
        for (const auto& entry : seen[Tag(name)]) EXPECT_EQ(entry.second, 1) << name << " n=" << entry.first;
    }
}

TEST_F(ForwardTest, UdpAndLocalSocketTargets) {
    Rsyslog rsyslog(dir_);
    ASSERT_TRUE(rsyslog.Start()) << rsyslog.Output();
    struct Case {
        const char* tag;
        std::string target;
    };
    const Case cases[] = {{"udp", "udp://127.0.0.1:" + std::to_string(rsyslog.Port())},
                          {"local", "unix:" + rsyslog.SocketPath()}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        StartHost(c.tag, 24, 0);
        ChildProcess forwarder;
        ASSERT_TRUE(forwarder.StartProgram(test::TqlogctlPath(),
                                           {"forward", std::to_string(hosts_.back()->process.Pid()), "--to", c.target,
                                            "--from-start"},
                                           dir_.File(std::string(c.tag) + ".forward")));
        ASSERT_TRUE(test::WaitForFileContent(rsyslog.Received(), Tag(c.tag) + " n=11"));
        test::WriteFile(dir_.File("go"), "go\n");
        EXPECT_EQ(hosts_.back()->process.Wait(), 0);
        EXPECT_EQ(forwarder.Wait(), 0) << test::ReadFile(dir_.File(std::string(c.tag) + ".forward"));
        std::remove(dir_.File("go").c_str());
    }
    WaitForLastRecords(rsyslog, 24);
    rsyslog.Stop();
    auto seen = CheckReceived(rsyslog.Received(), 1);
    for (const Case& c : cases) {
        EXPECT_EQ(seen[Tag(c.tag)].size(), 24u) << c.tag;
        for (const auto& entry : seen[Tag(c.tag)]) EXPECT_EQ(entry.second, 1) << c.tag << " n=" << entry.first;
    }
}

TEST(Forward, RefusesTargetsFacilitiesAndSelectionsThatAreNotOnes) {
    TempDir dir;
    struct Case {
        std::vector<std::string> args;
        const char* text;
    };
    const Case cases[] = {
        {{"1", "--to", "ftp://127.0.0.1"}, "a target is udp://"},
        {{"1", "--to", "tcp://127.0.0.1:0"}, "is not a port"},
        {{"1", "--to", "udp://:514"}, "the host is missing"},
        {{"1", "--to", "tcp://[::1"}, "closing ']'"},
        {{"1", "--to", "unix:"}, "needs the path"},
        {{"1", "--to", "udp://127.0.0.1", "--facility", "local8"}, "is not a facility"},
        {{"--to", "udp://127.0.0.1"}, "needs one or more processes"},
        {{"--all", "42", "--to", "udp://127.0.0.1"}, "not process ids"},
        {{"--all", "--to", "tcp://127.0.0.1", "--tls-ca-cert", "ca.pem"}, "for a relp+tls:// target"},
        // The receiver's certificate is checked unless anon is asked for, so
        // a check needs what it checks against.
        {{"--all", "--to", "relp+tls://127.0.0.1"}, "--tls-ca-cert, which is missing"},
        {{"--all", "--to", "relp+tls://127.0.0.1", "--tls-ca-cert", "ca.pem", "--tls-auth-mode", "name"},
         "needs the receiver's name in --tls-permitted-peer"},
        {{"--all", "--to", "relp+tls://127.0.0.1", "--tls-ca-cert", "ca.pem", "--tls-my-cert", "me.pem"},
         "go together"},
    };
    int run = 0;
    for (const Case& c : cases) {
        std::vector<std::string> args = {"forward"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        std::string output = dir.File("usage" + std::to_string(run++));
        ChildProcess tool;
        ASSERT_TRUE(tool.StartProgram(test::TqlogctlPath(), args, output));
        EXPECT_EQ(tool.Wait(), 2) << c.text;
        EXPECT_NE(test::ReadFile(output).find(c.text), std::string::npos) << test::ReadFile(output);
    }
}

// The established TCP connections of 127.0.0.1 with the port at one end
// (or, with remoteOnly, as the far end), as their "tx:rx" queue fields.
std::vector<std::string> EstablishedQueues(int port, bool remoteOnly) {
    char portText[8];
    std::snprintf(portText, sizeof(portText), ":%04X", port);
    std::istringstream table(test::ReadFile("/proc/net/tcp"));
    std::string line;
    std::getline(table, line);
    std::vector<std::string> queues;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queue;
        fields >> slot >> local >> remote >> state >> queue;
        bool ours = remote.find(portText) != std::string::npos ||
                    (!remoteOnly && local.find(portText) != std::string::npos);
        if (ours && state == "01") queues.push_back(queue);
    }
    return queues;
}

// Whether TCP connections to the port carry no bytes that are not yet read
// or acknowledged.
bool ConnectionsIdle(int port) {
    for (const std::string& queue : EstablishedQueues(port, false)) {
        if (queue != "00000000:00000000") return false;
    }
    return true;
}

// Whether a TCP connection to the port is established.
bool ConnectionsTo(int port) { return !EstablishedQueues(port, true).empty(); }

TEST_F(ForwardTest, TcpReceiverStopsAndStartsAgainWhileHostsLog) {
    Rsyslog rsyslog(dir_);
    ASSERT_TRUE(rsyslog.Start()) << rsyslog.Output();
    const int kCount = 1200;
    for (const char* tag : {"alpha", "beta", "gamma"}) StartHost(tag, kCount, 1000, kCount * 5 / 6);
    std::vector<std::string> args = {"forward"};
    for (const std::string& pid : HostPids()) args.push_back(pid);
    args.insert(args.end(), {"--to", "tcp://127.0.0.1:" + std::to_string(rsyslog.Port()), "--from-start", "--buffer", "50"});
    ChildProcess forwarder;
    ASSERT_TRUE(forwarder.StartProgram(test::TqlogctlPath(), args, dir_.File("forward.out")));
    WaitForFirstHalves(rsyslog, kCount);
    test::WriteFile(dir_.File("go"), "go\n");
    for (const char* name : {"alpha", "beta", "gamma"}) {
        ASSERT_TRUE(test::WaitForFileContent(rsyslog.Received(), Tag(name) + " n=" + std::to_string(kCount * 2 / 3)));
    }

    // Plain TCP syslog has no acknowledgements: what a receiver has taken
    // into its socket but not read when it stops is lost, and no sender can
    // know. So the receiver stops while the forwarder holds still and the
    // connection carries nothing; what is checked is the forwarder's own
    // account.
    auto forwarderPid = static_cast<pid_t>(forwarder.Pid());
    kill(forwarderPid, SIGSTOP);
    for (int attempt = 0; attempt < 400 && !ConnectionsIdle(rsyslog.Port()); ++attempt) test::SleepMs(10);
    ASSERT_TRUE(ConnectionsIdle(rsyslog.Port()));
    rsyslog.Stop();
    kill(forwarderPid, SIGCONT);
    ASSERT_TRUE(test::WaitForFileContent(dir_.File("forward.out"), "trying again"));
    // Every host logs on to its mark meanwhile, far more than the
    // forwarder keeps, and then waits until the forwarder sends again.
    for (const char* name : {"alpha", "beta", "gamma"}) {
        ASSERT_TRUE(test::WaitForFileContent(dir_.File(Tag(name) + ".half.mark"), "mark"));
    }
    ASSERT_TRUE(rsyslog.Start()) << rsyslog.Output();
    ASSERT_TRUE(test::WaitForFileContent(dir_.File("forward.out"), "sending again"));
    test::WriteFile(dir_.File("go.resume"), "resume\n");

    for (auto& host : hosts_) EXPECT_EQ(host->process.Wait(), 0);
    // Records were lost: never silently.
    EXPECT_EQ(forwarder.Wait(), 1);
    WaitForLastRecords(rsyslog, kCount);
    rsyslog.Stop();
    std::string report = test::ReadFile(dir_.File("forward.out"));

    auto seen = CheckReceived(rsyslog.Received(), 1);
    unsigned long long missing = 0;
    for (const char* name : {"alpha", "beta", "gamma"}) {
        const std::map<int, int>& host = seen[Tag(name)];
        for (const auto& entry : host) EXPECT_EQ(entry.second, 1) << name << " n=" << entry.first;
        missing += static_cast<unsigned long long>(kCount) - host.size();
        // What came after the receiver was back is all there.
        for (int n = kCount * 5 / 6; n < kCount; ++n) EXPECT_EQ(host.count(n), 1u) << name << " n=" << n;
    }
    // The outage outlasted the 50 messages the forwarder keeps.
    EXPECT_GT(missing, 0u);
    EXPECT_EQ(missing, DroppedCount(report)) << report;
}

TEST_F(ForwardTest, AllPicksUpHostsThatStartLaterAndLetsGoOfThoseThatEnd) {
    Rsyslog rsyslog(dir_);
    ASSERT_TRUE(rsyslog.Start()) << rsyslog.Output();
    // The hosts run under a name of their own, so that the forwarder leaves
    // alone the processes of the tests running beside this one.
    appName_ = Tag("fwd_host");
    ChildProcess forwarder;
    ASSERT_TRUE(forwarder.StartProgram(test::TqlogctlPath(),
                                       {"forward", "--all", appName_, "--from-start", "--to",
                                        "tcp://127.0.0.1:" + std::to_string(rsyslog.Port())},
                                       dir_.File("forward.out")));
    // Hosts that start after the forwarder are sent from their first record
    // (--from-start: also when the forwarder's first look came after a
    // host's start).
    for (const char* name : {"early", "late"}) {
        StartHost(name, 24, 0, -1, appName_);
        ASSERT_TRUE(test::WaitForFileContent(rsyslog.Received(), Tag(name) + " n=11"))
            << test::ReadFile(dir_.File("forward.out"));
    }
    test::WriteFile(dir_.File("go"), "go\n");
    for (auto& host : hosts_) EXPECT_EQ(host->process.Wait(), 0);
    WaitForLastRecords(rsyslog, 24);
    // Once a host has ended its region goes: the forwarder holds it no more.
    for (const auto& host : hosts_) {
        std::string object = "/dev/shm/Global.tqlogbuffer" + FormatProcessId(static_cast<int>(host->process.Pid()));
        for (int attempt = 0; attempt < 1000 && test::FileExists(object); ++attempt) test::SleepMs(10);
        EXPECT_FALSE(test::FileExists(object)) << object;
    }
    kill(static_cast<pid_t>(forwarder.Pid()), SIGTERM);
    EXPECT_EQ(forwarder.Wait(), 0) << test::ReadFile(dir_.File("forward.out"));
    rsyslog.Stop();

    auto seen = CheckReceived(rsyslog.Received(), 1);
    for (const char* name : {"early", "late"}) {
        EXPECT_EQ(seen[Tag(name)].size(), 24u) << name;
        for (const auto& entry : seen[Tag(name)]) EXPECT_EQ(entry.second, 1) << name << " n=" << entry.first;
    }
}

// The processes whose parent is pid, from /proc/*/stat.
std::vector<int> ChildrenOf(int pid) {
    std::vector<int> children;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::ifstream in(entry.path() / "stat");
        std::string stat;
        if (!std::getline(in, stat)) continue;
        // "pid (comm) state ppid ...": the name may hold blanks and ')'.
        std::size_t close = stat.rfind(')');
        if (close == std::string::npos) continue;
        char state = 0;
        int parent = 0;
        if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &parent) == 2 && parent == pid) {
            children.push_back(std::stoi(entry.path().filename().string()));
        }
    }
    return children;
}

TEST_F(ForwardTest, AllFollowsTwentyHostsInItsOwnProcess) {
    Rsyslog rsyslog(dir_);
    ASSERT_TRUE(rsyslog.Start()) << rsyslog.Output();
    appName_ = Tag("fwd_many");
    const int kHosts = 20;
    const int kCount = 40;
    for (int i = 0; i < kHosts; ++i) StartHost("many" + std::to_string(i), kCount, 0, -1, appName_);
    // The hosts are this test's children: the look for children sees them.
    std::vector<int> ours = ChildrenOf(getpid());
    for (const auto& host : hosts_) {
        ASSERT_EQ(std::count(ours.begin(), ours.end(), static_cast<int>(host->process.Pid())), 1) << host->tag;
    }
    ChildProcess forwarder;
    ASSERT_TRUE(forwarder.StartProgram(test::TqlogctlPath(),
                                       {"forward", "--all", appName_, "--from-start", "--to",
                                        "tcp://127.0.0.1:" + std::to_string(rsyslog.Port())},
                                       dir_.File("forward.out")));
    // Every host's first half has arrived: the forwarder follows all twenty
    // now, and does so without a process of its own for any of them.
    WaitForFirstHalves(rsyslog, kCount);
    EXPECT_EQ(ChildrenOf(forwarder.Pid()), std::vector<int>());
    test::WriteFile(dir_.File("go"), "go\n");
    for (auto& host : hosts_) EXPECT_EQ(host->process.Wait(), 0);
    WaitForLastRecords(rsyslog, kCount);
    EXPECT_EQ(ChildrenOf(forwarder.Pid()), std::vector<int>());
    kill(static_cast<pid_t>(forwarder.Pid()), SIGTERM);
    EXPECT_EQ(forwarder.Wait(), 0) << test::ReadFile(dir_.File("forward.out"));
    rsyslog.Stop();

    auto seen = CheckReceived(rsyslog.Received(), 1);
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(kHosts));
    for (const auto& host : hosts_) {
        const std::map<int, int>& received = seen[host->tag];
        EXPECT_EQ(received.size(), static_cast<std::size_t>(kCount)) << host->tag;
        for (const auto& entry : received) EXPECT_EQ(entry.second, 1) << host->tag << " n=" << entry.first;
    }
}


// args: ini, tag, count, pause in microseconds. Logs count records
// "<tag> n=<i>" on module Main, then ends normally.
TQLOG_CHILD_ROLE(counting_syslog_host) {
    SetConfigPathForTesting(args.at(0));
    ITQLOGManager* log = getTQLogInst();
    CHILD_CHECK(log != nullptr);
    // The region exists from here on: a forwarder may be started at its pid.
    std::printf("region ready\n");
    std::fflush(stdout);
    const int count = std::stoi(args.at(2));
    const int pauseUs = std::stoi(args.at(3));
    for (int i = 0; i < count; ++i) {
        log->Log(0, TQLOG_LEVEL_INFO, "", 0, "%s n=%d\r\n", args.at(1).c_str(), i);
        if (pauseUs > 0) usleep(static_cast<useconds_t>(pauseUs));
    }
    log->Shutdown();
    return 0;
}

// How often each "<tag> n=<i>" arrived.
std::map<int, int> Arrived(const std::string& received, const std::string& tag) {
    std::map<int, int> seen;
    std::istringstream lines(received);
    const std::string mark = " " + tag + " n=";
    for (std::string line; std::getline(lines, line);) {
        std::size_t at = line.find(mark);
        if (at != std::string::npos) ++seen[std::stoi(line.substr(at + mark.size()))];
    }
    return seen;
}

// The count in front of a phrase of the forwarder's summary, 0 without it.
unsigned long long SummaryCount(const std::string& errors, const std::string& phrase) {
    std::size_t at = errors.find(phrase);
    if (at == std::string::npos) return 0;
    std::size_t start = errors.rfind("; ", at);
    return std::stoull(errors.substr(start + 2, at - start - 2));
}

// The RELP window of the forwarder: how many messages may be unanswered.
constexpr int kRelpWindow = 32;
// The forwarder saves its resume points at least after this many deliveries.
constexpr int kSaveEvery = 256;

class ShippingTest : public ForwardTest {
protected:
    void StartCountingHost(ChildProcess* host, const std::string& tag, int count, int pauseUs) {
        ASSERT_TRUE(host->StartRole("counting_syslog_host",
                                    {dir_.File("TQLogConf.ini"), tag, std::to_string(count), std::to_string(pauseUs)},
                                    dir_.File(tag + ".log")));
        // A forwarder started at the pid before the host made its region
        // would find no process to follow.
        ASSERT_TRUE(test::WaitForFileContent(dir_.File(tag + ".log"), "region ready\n"))
            << test::ReadFile(dir_.File(tag + ".log"));
    }
    bool Arrives(const Rsyslog& rsyslog, const std::string& tag, int n) {
        return test::WaitForFileContent(rsyslog.Received(), " " + tag + " n=" + std::to_string(n) + "\n", 30000);
    }
};

TEST_F(ShippingTest, RelpLosesNothingWhileReceiverAndForwarderAreKilled) {
    Rsyslog rsyslog(dir_, true);
    ASSERT_TRUE(rsyslog.Start()) << rsyslog.Output();
    const int kCount = 20000;
    const std::string tag = Tag("relp");
    ChildProcess host;
    StartCountingHost(&host, tag, kCount, 50);
    const std::vector<std::string> args = {"forward", std::to_string(host.Pid()), "--to",
                                           "relp://127.0.0.1:" + std::to_string(rsyslog.RelpPort()), "--from-start",
                                           "--state", dir_.File("state")};
    auto forwarder = std::make_unique<ChildProcess>();
    ASSERT_TRUE(forwarder->StartProgram(test::TqlogctlPath(), args, dir_.File("forward1.out")));
    // The receiver is killed twice and the forwarder once, each while the
    // records stream; what arrives after each is checked at the end.
    ASSERT_TRUE(Arrives(rsyslog, tag, 3000)) << test::ReadFile(dir_.File("forward1.out"));
    rsyslog.Kill();
    ASSERT_TRUE(rsyslog.Start()) << rsyslog.Output();
    ASSERT_TRUE(Arrives(rsyslog, tag, 8000)) << test::ReadFile(dir_.File("forward1.out")) << rsyslog.Output();
    forwarder->Kill();
    forwarder->Wait();
    forwarder = std::make_unique<ChildProcess>();
    ASSERT_TRUE(forwarder->StartProgram(test::TqlogctlPath(), args, dir_.File("forward2.out")));
    ASSERT_TRUE(Arrives(rsyslog, tag, 13000)) << test::ReadFile(dir_.File("forward2.out")) << rsyslog.Output();
    rsyslog.Kill();
    ASSERT_TRUE(rsyslog.Start()) << rsyslog.Output();
    EXPECT_EQ(host.Wait(), 0);
    // It ends once the host has, with nothing lost.
    const int code = forwarder->Wait();
    const std::string report = test::ReadFile(dir_.File("forward2.out"));
    EXPECT_EQ(code, 0) << report;
    EXPECT_NE(report.find("forwarded "), std::string::npos) << report;
    ASSERT_TRUE(Arrives(rsyslog, tag, kCount - 1));
    rsyslog.Stop();

    std::map<int, int> seen = Arrived(test::ReadFile(rsyslog.Received()), tag);
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(kCount));
    EXPECT_EQ(seen.begin()->first, 0);
    EXPECT_EQ(seen.rbegin()->first, kCount - 1);
    // RELP delivers at least once: a receiver killed after it wrote a
    // message but before its answer left gets it again, and so does one
    // whose forwarder was killed before it saved the resume point. At most
    // a window for each receiver kill, and a window and the deliveries
    // between two saves for the forwarder's.
    int again = 0;
    for (const auto& entry : seen) again += entry.second - 1;
    RecordProperty("received_twice", again);
    EXPECT_LE(again, 3 * kRelpWindow + kSaveEvery) << again;
}

TEST_F(ShippingTest, TcpCountsAndReportsWhatAKilledReceiverMayHaveLost) {
    Rsyslog rsyslog(dir_);
    ASSERT_TRUE(rsyslog.Start()) << rsyslog.Output();
    const int kCount = 6000;
    const std::string tag = Tag("tcp");
    ChildProcess host;
    StartCountingHost(&host, tag, kCount, 100);
    ChildProcess forwarder;
    ASSERT_TRUE(forwarder.StartProgram(test::TqlogctlPath(),
                                       {"forward", std::to_string(host.Pid()), "--to",
                                        "tcp://127.0.0.1:" + std::to_string(rsyslog.Port()), "--from-start"},
                                       dir_.File("forward.out")));
    ASSERT_TRUE(Arrives(rsyslog, tag, 2000)) << test::ReadFile(dir_.File("forward.out")) << rsyslog.Output();
    rsyslog.Kill();
    ASSERT_TRUE(test::WaitForFileContent(dir_.File("forward.out"), "trying again"));
    ASSERT_TRUE(rsyslog.Start()) << rsyslog.Output();
    EXPECT_EQ(host.Wait(), 0);
    const std::string report = test::ReadFile(dir_.File("forward.out"));
    EXPECT_EQ(forwarder.Wait(), 1) << report;
    ASSERT_TRUE(Arrives(rsyslog, tag, kCount - 1));
    rsyslog.Stop();
    const std::string errors = test::ReadFile(dir_.File("forward.out"));
    // Messages sent just before the receiver was found gone are counted
    // as possibly lost.
    EXPECT_GT(SummaryCount(errors, " went out without the receiver's confirmation"), 0u) << errors;
    std::map<int, int> seen = Arrived(test::ReadFile(rsyslog.Received()), tag);
    EXPECT_EQ(seen.rbegin()->first, kCount - 1);
}

TEST_F(ShippingTest, AllCatchesFiftyHostsThatLiveAFewMilliseconds) {
    Rsyslog rsyslog(dir_, true);
    ASSERT_TRUE(rsyslog.Start()) << rsyslog.Output();
    // The hosts run under a name of their own (see above).
    const std::string name = Tag("short");
    const std::string program = dir_.File(name);
    std::filesystem::copy_file(test::SelfPath(), program);
    ChildProcess forwarder;
    ASSERT_TRUE(forwarder.StartProgram(test::TqlogctlPath(),
                                       {"forward", "--all", name, "--to",
                                        "relp://127.0.0.1:" + std::to_string(rsyslog.RelpPort())},
                                       dir_.File("forward.out")));
    // The forwarder is up once its target is connected.
    for (int attempt = 0; attempt < 200 && !ConnectionsTo(rsyslog.RelpPort()); ++attempt) test::SleepMs(10);
    const int kHosts = 50;
    const int kCount = 20;
    std::vector<std::unique_ptr<ChildProcess>> hosts;
    for (int i = 0; i < kHosts; ++i) {
        hosts.push_back(std::make_unique<ChildProcess>());
        // Twenty records, 250 microseconds apart: about 5 ms.
        ASSERT_TRUE(hosts.back()->StartProgram(
            program,
            {"--tqlog-child", "counting_syslog_host", dir_.File("TQLogConf.ini"), name + "_" + std::to_string(i),
             std::to_string(kCount), "250"},
            dir_.File("short" + std::to_string(i) + ".log")));
        if (i % 5 == 4) {
            for (auto& each : hosts) each->Wait();
        }
    }
    for (auto& each : hosts) each->Wait();
    for (int i = 0; i < kHosts; ++i) {
        EXPECT_TRUE(Arrives(rsyslog, name + "_" + std::to_string(i), kCount - 1)) << i;
    }
    kill(static_cast<pid_t>(forwarder.Pid()), SIGTERM);
    EXPECT_EQ(forwarder.Wait(), 0) << test::ReadFile(dir_.File("forward.out"));
    rsyslog.Stop();
    const std::string received = test::ReadFile(rsyslog.Received());
    for (int i = 0; i < kHosts; ++i) {
        std::map<int, int> seen = Arrived(received, name + "_" + std::to_string(i));
        EXPECT_EQ(seen.size(), static_cast<std::size_t>(kCount)) << i;
        for (const auto& entry : seen) EXPECT_EQ(entry.second, 1) << i << " n=" << entry.first;
    }
}

// Makes, in dir, a throwaway CA NAME-ca.pem and, signed by it, a certificate
// NAME-server.pem and NAME-client.pem (with their .key files) for localhost
// and 127.0.0.1.
bool MakeCertificates(const TempDir& dir, const std::string& name) {
    const std::string ca = name + "-ca";
    std::string script = "cd '" + dir.Path() + "' && openssl req -x509 -newkey rsa:2048 -nodes -days 2 -keyout " + ca +
                         ".key -out " + ca + ".pem -subj '/CN=" + name +
                         " test CA' -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign";
    for (const char* side : {"server", "client"}) {
        const std::string cert = name + "-" + side;
        script += " && openssl req -newkey rsa:2048 -nodes -keyout " + cert + ".key -out " + cert +
                  ".csr -subj /CN=localhost && printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\\n"
                  "extendedKeyUsage=serverAuth,clientAuth\\n' > " + cert + ".ext && openssl x509 -req -days 2 -in " +
                  cert + ".csr -CA " + ca + ".pem -CAkey " + ca + ".key -CAcreateserial -extfile " + cert +
                  ".ext -out " + cert + ".pem";
    }
    return std::system(("(" + script + ") >openssl-" + name + ".out 2>&1").c_str()) == 0;
}

TEST_F(ShippingTest, RelpOverTlsDeliversToATrustedReceiverOnly) {
    if (access("/usr/bin/openssl", X_OK) != 0) GTEST_SKIP() << "/usr/bin/openssl is not installed";
    ASSERT_TRUE(MakeCertificates(dir_, "good")) << test::ReadFile(dir_.File("openssl-good.out"));
    ASSERT_TRUE(MakeCertificates(dir_, "other")) << test::ReadFile(dir_.File("openssl-other.out"));
    // The receiver asks for a client certificate of its CA in turn.
    Rsyslog rsyslog(dir_, true,
                    " tls=\"on\" tls.cacert=\"" + dir_.File("good-ca.pem") + "\" tls.mycert=\"" +
                        dir_.File("good-server.pem") + "\" tls.myprivkey=\"" + dir_.File("good-server.key") +
                        "\" tls.authmode=\"certvalid\"");
    ASSERT_TRUE(rsyslog.Start()) << rsyslog.Output();
    const std::string target = "relp+tls://127.0.0.1:" + std::to_string(rsyslog.RelpPort());
    auto tlsArgs = [&](const std::string& ca) {
        return std::vector<std::string>{"--tls-ca-cert", dir_.File(ca + "-ca.pem"), "--tls-my-cert",
                                        dir_.File("good-client.pem"), "--tls-my-private-key",
                                        dir_.File("good-client.key")};
    };

    // A receiver whose certificate is not trusted is refused at start, by
    // default (certvalid) for a CA that did not sign it, and by name for a
    // name it does not hold.
    struct Refusal {
        std::vector<std::string> args;
        const char* says;
    };
    std::vector<Refusal> refusals = {{tlsArgs("other"), "unable to get local issuer certificate"},
                                     {tlsArgs("good"), "no permited name found"}};
    refusals.back().args.insert(refusals.back().args.end(), {"--tls-permitted-peer", "elsewhere"});
    int run = 0;
    for (const Refusal& refusal : refusals) {
        std::vector<std::string> args = {"forward", "--all", Tag("nobody"), "--to", target};
        args.insert(args.end(), refusal.args.begin(), refusal.args.end());
        const std::string output = dir_.File("refused" + std::to_string(run++));
        ChildProcess tool;
        ASSERT_TRUE(tool.StartProgram(test::TqlogctlPath(), args, output));
        // A forwarder that took the receiver would wait for hosts forever.
        if (!test::WaitForFileContent(output, "cannot open a RELP session", 10000)) tool.Kill();
        EXPECT_EQ(tool.Wait(), 2) << test::ReadFile(output);
        EXPECT_NE(test::ReadFile(output).find(refusal.says), std::string::npos) << test::ReadFile(output);
    }

    // The trusted receiver with the name it holds gets every record, also
    // when it is killed on the way and the session is opened again.
    const int kCount = 3000;
    const std::string tag = Tag("tls");
    ChildProcess host;
    StartCountingHost(&host, tag, kCount, 200);
    std::vector<std::string> args = {"forward", std::to_string(host.Pid()), "--to", target, "--from-start",
                                     "--tls-permitted-peer", "localhost"};
    const std::vector<std::string> tls = tlsArgs("good");
    args.insert(args.end(), tls.begin(), tls.end());
    ChildProcess forwarder;
    ASSERT_TRUE(forwarder.StartProgram(test::TqlogctlPath(), args, dir_.File("forward.out")));
    ASSERT_TRUE(Arrives(rsyslog, tag, 1000)) << test::ReadFile(dir_.File("forward.out")) << rsyslog.Output();
    rsyslog.Kill();
    ASSERT_TRUE(rsyslog.Start()) << rsyslog.Output();
    EXPECT_EQ(host.Wait(), 0);
    EXPECT_EQ(forwarder.Wait(), 0) << test::ReadFile(dir_.File("forward.out"));
    ASSERT_TRUE(Arrives(rsyslog, tag, kCount - 1)) << test::ReadFile(dir_.File("forward.out")) << rsyslog.Output();
    rsyslog.Stop();
    std::map<int, int> seen = Arrived(test::ReadFile(rsyslog.Received()), tag);
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(kCount));
    // Those the killed receiver wrote but did not answer come again.
    int again = 0;
    for (const auto& entry : seen) again += entry.second - 1;
    EXPECT_LE(again, kRelpWindow);
}

TEST(Forward, ABadTargetIsRefusedBeforeAnyRecordIsRead) {
    TempDir dir;
    // Nothing listens there, or nothing is that socket: exit 2 with the
    // reason, before the process (which does not exist) is even looked at.
    const int port = FreePort();
    struct Case {
        std::string target;
        const char* says;
    };
    const Case cases[] = {{"tcp://127.0.0.1:" + std::to_string(port), "127.0.0.1"},
                          {"relp://127.0.0.1:" + std::to_string(port), "RELP"},
                          {"unix:" + dir.File("no.sock"), "no.sock"},
                          {"tcp://no-such-host.invalid", "cannot resolve"}};
    int run = 0;
    for (const Case& c : cases) {
        std::string output = dir.File("bad" + std::to_string(run++));
        ChildProcess tool;
        ASSERT_TRUE(tool.StartProgram(test::TqlogctlPath(), {"forward", "--all", "--to", c.target}, output));
        EXPECT_EQ(tool.Wait(), 2) << c.target << ": " << test::ReadFile(output);
        EXPECT_NE(test::ReadFile(output).find(c.says), std::string::npos) << test::ReadFile(output);
    }
}

}  // namespace
}  // namespace tqlog

#endif

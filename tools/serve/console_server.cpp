// The console's HTTP server (cpp-httplib): its own bounded pool of threads,
// a cap on open streams, the access rules of access.h in front of every
// route, security headers on every response, and the routes of api.h, the
// stream of the record hub and the embedded page.
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

#include "exit_codes.h"
#include "platform/console_host.h"
#include "platform/process_info.h"
#include "platform/stop_signals.h"
#include "serve/access.h"
#include "serve/api.h"
#include "serve/assets.h"
#include "serve/event_stream.h"
#include "serve/record_hub.h"
#include "serve/serve.h"

namespace tqlogctl {

namespace {

// Events the server keeps of each process for streams that reconnect (and
// for new ones: they start with the oldest kept), and the processes that
// ended whose events it keeps.
constexpr std::size_t kHistoryPerProcess = 10000;
constexpr std::size_t kEndedKept = 32;
// A stream writes at least this often: a comment line when no event came,
// so a client that went away is noticed.
constexpr auto kHeartbeat = std::chrono::seconds(5);
// The longest a stream waits for events before it looks at the server's
// state again.
constexpr auto kStreamWait = std::chrono::milliseconds(500);
// Events one write of a stream carries at most.
constexpr std::size_t kEventsPerWrite = 2000;
// Pool threads beyond those the streams may take: one thread serves one
// open connection, and idle keep-alive connections are closed soon.
constexpr int kPlainThreads = 8;
constexpr time_t kKeepAliveSeconds = 2;
constexpr std::size_t kMaxBody = std::size_t{64} * 1024;

// Every response: nothing but this server's own files run or load in the
// page, no other site may frame it, embed its replies or learn its URL, and
// nothing is cached.
const httplib::Headers kSecurityHeaders = {
    {"Content-Security-Policy",
     "default-src 'none'; script-src 'self'; style-src 'self'; connect-src 'self'; img-src 'self'; "
     "base-uri 'none'; form-action 'none'; frame-ancestors 'none'"},
    {"X-Content-Type-Options", "nosniff"},
    {"X-Frame-Options", "DENY"},
    {"Referrer-Policy", "no-referrer"},
    {"Cross-Origin-Opener-Policy", "same-origin"},
    {"Cross-Origin-Resource-Policy", "same-origin"},
    {"Cache-Control", "no-store"},
};

void Send(httplib::Response& response, const ApiReply& reply) {
    response.status = reply.status;
    if (!reply.fileName.empty()) {
        std::string name;
        // Only characters that need no quoting in the header.
        for (char c : reply.fileName) {
            name.push_back(std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '.' || c == '-' ? c : '_');
        }
        response.set_header("Content-Disposition", "attachment; filename=\"" + name + "\"");
    }
    response.set_content(reply.body, reply.contentType);
}

// The number in a route's first capture; 0 when it does not fit an int.
int PidOf(const httplib::Request& request) {
    const std::string digits = request.matches[1];
    return digits.size() > 9 ? 0 : std::atoi(digits.c_str());
}

class ConsoleServer {
public:
    ConsoleServer(const ServeOptions& options, AccessPolicy policy, std::string instance)
        : options_(options),
          policy_(std::move(policy)),
          instance_(std::move(instance)),
          hub_(kHistoryPerProcess, kEndedKept) {}

    // Binds the address; false with the reason on standard error.
    bool Bind(const ListenAddress& address) {
        const int threads = options_.maxStreams + kPlainThreads;
        server_.new_task_queue = [threads] { return new httplib::ThreadPool(static_cast<std::size_t>(threads)); };
        server_.set_default_headers(kSecurityHeaders);
        server_.set_keep_alive_timeout(kKeepAliveSeconds);
        server_.set_payload_max_length(kMaxBody);
        server_.set_pre_routing_handler([this](const httplib::Request& request, httplib::Response& response) {
            return BeforeRouting(request, response);
        });
        Routes();
        port_ = address.port;
        if (address.port == 0) {
            port_ = server_.bind_to_any_port(address.host);
            if (port_ < 0) port_ = 0;
        } else if (!server_.bind_to_port(address.host, address.port)) {
            port_ = 0;
        }
        if (port_ == 0) {
            std::fprintf(stderr, "tqlogctl serve: cannot listen on %s:%d\n", address.host.c_str(), address.port);
            return false;
        }
        policy_.hosts = AllowedHosts(address.host, port_);
        return true;
    }

    int Port() const { return port_; }

    // Serves until a stop is asked for.
    int Run() {
        hub_.Start();
        std::atomic<bool> listening{true};
        std::thread listener([this, &listening] {
            server_.listen_after_bind();
            listening = false;
        });
        while (!StopRequested() && listening) SleepMs(100);
        // Streams see the hub stopping and end; then the server's stop
        // returns.
        hub_.Stop();
        server_.stop();
        listener.join();
        return StopRequested() ? kOk : kFailed;
    }

private:
    // The verdict of access.h on a request; false when it was refused (the
    // response says why).
    bool Admitted(const httplib::Request& request, httplib::Response& response) {
        RequestFacts facts;
        facts.method = request.method;
        facts.path = request.path;
        facts.host = request.get_header_value("Host");
        facts.origin = request.get_header_value("Origin");
        facts.authorization = request.get_header_value("Authorization");
        facts.requestedWith = request.get_header_value("X-TQLog-Request");
        facts.contentType = request.get_header_value("Content-Type");
        const Verdict verdict = Judge(facts, policy_);
        if (verdict.status == 200) return true;
        if (verdict.status == 401) response.set_header("WWW-Authenticate", "Bearer");
        Send(response, ErrorReply(verdict.status, verdict.message));
        return false;
    }

    // Requests without a body are judged before routing. One with a body is
    // judged by its handler, once the body is read: answering before would
    // leave the body unread, and closing a connection with unread bytes
    // resets it, so the client might never see the answer.
    httplib::Server::HandlerResponse BeforeRouting(const httplib::Request& request, httplib::Response& response) {
        if (request.method != "GET" && request.method != "HEAD" && request.method != "OPTIONS") {
            return httplib::Server::HandlerResponse::Unhandled;
        }
        return Admitted(request, response) ? httplib::Server::HandlerResponse::Unhandled
                                           : httplib::Server::HandlerResponse::Handled;
    }

    void Routes() {
        server_.Get("/api/processes", [](const httplib::Request&, httplib::Response& response) {
            Send(response, ListProcesses());
        });
        server_.Post(R"(/api/processes/(\d+)/modules/([^/]+))",
                     [this](const httplib::Request& request, httplib::Response& response) {
                         if (!Admitted(request, response)) return;
                         Requester who{"write", request.remote_addr + ":" + std::to_string(request.remote_port)};
                         Send(response, ChangeModules(PidOf(request), request.matches[2], request.body, who));
                     });
        server_.Get(R"(/api/processes/(\d+)/dump)", [](const httplib::Request& request, httplib::Response& response) {
            Send(response, DumpRing(PidOf(request)));
        });
        server_.Get("/api/stream", [this](const httplib::Request& request, httplib::Response& response) {
            Stream(request, response);
        });
        server_.Get(R"(/api/.*)", [](const httplib::Request&, httplib::Response& response) {
            Send(response, ErrorReply(404, "no such endpoint"));
        });
        server_.Get(R"(/[a-z.]*)", [](const httplib::Request& request, httplib::Response& response) {
            const Asset* asset = FindAsset(request.path.c_str());
            if (asset == nullptr) {
                Send(response, ErrorReply(404, "no such file"));
                return;
            }
            response.set_content(reinterpret_cast<const char*>(asset->bytes), asset->size, asset->contentType);
        });
        // Any other write: judged like the others, then not found.
        const auto otherWrite = [this](const httplib::Request& request, httplib::Response& response) {
            if (Admitted(request, response)) Send(response, ErrorReply(404, "no such endpoint"));
        };
        server_.Post(".*", otherWrite);
        server_.Put(".*", otherWrite);
        server_.Patch(".*", otherWrite);
        server_.Delete(".*", otherWrite);
    }

    void Stream(const httplib::Request& request, httplib::Response& response) {
        std::vector<int> pids;
        if (request.has_param("pid") && !ParsePidList(request.get_param_value("pid"), &pids)) {
            Send(response, ErrorReply(400, "pid= takes process ids separated by commas"));
            return;
        }
        // Beyond the cap a stream is refused at once: it would hold a pool
        // thread that plain requests need.
        if (streams_.fetch_add(1) >= options_.maxStreams) {
            streams_.fetch_sub(1);
            response.set_header("Retry-After", "5");
            Send(response, ErrorReply(503, "too many open streams"));
            return;
        }
        struct Position {
            std::uint64_t next;
            std::chrono::steady_clock::time_point lastWrite;
            bool started = false;
        };
        auto position = std::make_shared<Position>(
            Position{ResumeAfter(request.get_header_value("Last-Event-ID"), instance_), {}, false});
        response.set_header("X-Accel-Buffering", "no");
        response.set_chunked_content_provider(
            "text/event-stream",
            [this, position, pids](std::size_t, httplib::DataSink& sink) {
                if (hub_.Stopping()) {
                    sink.done();
                    return true;
                }
                std::string text;
                if (!position->started) {
                    // Headers and the reconnection delay go out at once.
                    text = "retry: 2000\n\n";
                    position->started = true;
                }
                bool lost = false;
                const std::vector<HubEvent> events =
                    hub_.Take(&position->next, pids, kEventsPerWrite, kStreamWait, &lost);
                if (lost) text += kGapText;
                for (const HubEvent& event : events) text += EventText(event, instance_);
                const auto now = std::chrono::steady_clock::now();
                if (text.empty() && now - position->lastWrite >= kHeartbeat) text = ": keep-alive\n\n";
                if (text.empty()) return sink.is_writable();
                position->lastWrite = now;
                return sink.write(text.data(), text.size());
            },
            [this](bool) { streams_.fetch_sub(1); });
    }

    const ServeOptions& options_;
    AccessPolicy policy_;
    const std::string instance_;
    RecordHub hub_;
    httplib::Server server_;
    std::atomic<int> streams_{0};
    int port_ = 0;
};

}  // namespace

int RunServe(const ServeOptions& options) {
    if (RunningAsRoot() && !options.allowRoot) {
        std::fprintf(stderr,
                     "tqlogctl serve: refuses to run as root (it would let its page steer every user's "
                     "processes); run it as the hosts' user, or give --allow-root\n");
        return kUsage;
    }
    ListenAddress address;
    std::string error;
    if (!ParseListenAddress(options.listen, &address, &error)) {
        std::fprintf(stderr, "tqlogctl serve: --listen: %s\n", error.c_str());
        return kUsage;
    }
    if (!IsLoopback(address.host)) {
        std::fprintf(stderr,
                     "tqlogctl serve: warning: listening on %s: other machines can reach the console; the tokens "
                     "travel unencrypted\n",
                     address.host.c_str());
    }
    AccessPolicy policy;
    policy.readToken = RandomHex(16);
    policy.writeToken = options.readOnly ? "" : RandomHex(16);
    const std::string instance = RandomHex(4);
    if (policy.readToken.empty() || instance.empty() || (!options.readOnly && policy.writeToken.empty())) {
        std::fprintf(stderr, "tqlogctl serve: cannot read random bytes for the tokens\n");
        return kFailed;
    }
    IgnoreBrokenPipes();
    StopOnSignals();
    // The time zone is read once, before threads convert times.
    tzset();
    ConsoleServer server(options, policy, instance);
    if (!server.Bind(address)) return kFailed;

    const bool v6 = address.host.find(':') != std::string::npos;
    std::string url = "http://" + (v6 ? "[" + address.host + "]" : address.host) + ":" +
                      std::to_string(server.Port()) + "/#read=" + policy.readToken;
    if (!options.readOnly) url += "&write=" + policy.writeToken;
    std::printf("%s\n", url.c_str());
    std::fflush(stdout);
    if (options.open && !OpenInBrowser(url)) {
        std::fprintf(stderr, "tqlogctl serve: could not start xdg-open; open the URL yourself\n");
    }
    return server.Run();
}

}  // namespace tqlogctl

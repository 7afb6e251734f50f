// Who may do what on the web console: the two tokens, the Host header
// (against DNS rebinding), the Origin of writes, and the shape of a write
// (a JSON body and a custom header, which a form or a plain link of another
// site cannot produce). Pure functions of the request's headers, so that the
// rules are tested without a server.
#ifndef TQLOGCTL_SERVE_ACCESS_H
#define TQLOGCTL_SERVE_ACCESS_H

#include <set>
#include <string>

namespace tqlogctl {

// Where the console listens: a host (an IPv4 or IPv6 literal, or
// "localhost") and a port (0: any free one).
struct ListenAddress {
    std::string host = "127.0.0.1";
    int port = 8717;
};
// "HOST:PORT", "[V6]:PORT", ":PORT" or "PORT"; false with the reason.
bool ParseListenAddress(const std::string& text, ListenAddress* address, std::string* error);
// Whether the address is a loopback one (127.0.0.0/8, ::1, localhost).
bool IsLoopback(const std::string& host);

enum class TokenKind { kNone, kRead, kWrite };
const char* TokenKindName(TokenKind kind);

struct AccessPolicy {
    std::string readToken;
    std::string writeToken;  // empty under --read-only: nothing can be changed
    // The Host header values a request may carry (lower case): the names of
    // the listening address with its port.
    std::set<std::string> hosts;
};

// The Host values that name the listening address: for a loopback address
// 127.0.0.1, localhost and [::1], else the address itself, with the port.
std::set<std::string> AllowedHosts(const std::string& listenHost, int port);

// The headers of a request that the rules look at (empty when absent).
struct RequestFacts {
    std::string method;
    std::string path;
    std::string host;
    std::string origin;
    std::string authorization;
    std::string requestedWith;  // X-TQLog-Request
    std::string contentType;
};

struct Verdict {
    int status = 200;      // 200: allowed
    std::string message;   // why not
    TokenKind token = TokenKind::kNone;
};

// The page and its files need no token (they hold none: the tokens are in
// the URL's fragment, which the browser never sends); everything under
// /api/ needs one, and a write (any method but GET and HEAD) the write
// token, a same-origin Origin or none, X-TQLog-Request: 1 and a JSON body.
// Order: 421 a Host that is not ours, 401 no valid token, 403 the read token
// writing, 403 a foreign Origin, 403 no custom header, 415 not JSON.
Verdict Judge(const RequestFacts& request, const AccessPolicy& policy);

// Compares two tokens in time that does not depend on where they differ.
bool SameToken(const std::string& given, const std::string& expected);

}  // namespace tqlogctl

#endif

/*
 * Reads the address the server listens on and decides for each request whether it is served.
 * ParseListenAddress gives the host and port, AllowedHosts turns them into the Host values the
 * server answers to, and Judge checks a request against those and the two tokens. The host set is
 * kept in lower case, and request values are lowered before they are looked up in it.
 */
#include "serve/access.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace tqlogctl {

namespace {

std::string Lower(std::string text) {
    // The lambda takes an unsigned char because tolower is undefined for the negative values a
    // plain char can have.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::string Trimmed(const std::string& text) {
    const auto begin = text.find_first_not_of(" \t");
    // Text of nothing but blanks has no first character to start from and gives an empty string.
    if (begin == std::string::npos) return "";
    return text.substr(begin, text.find_last_not_of(" \t") - begin + 1);
}

bool ParsePort(const std::string& text, int* port) {
    // Five digits at most keep atoi from overflowing; the range test then refuses 65536 to 99999.
    // Port 0 is accepted.
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    *port = std::atoi(text.c_str());
    return *port <= 65535;
}

// The token of "Bearer TOKEN" (the scheme in any case), or empty.
std::string BearerToken(const std::string& authorization) {
    const std::string value = Trimmed(authorization);
    // Seven is the length of "bearer " with its space. A header of the scheme alone is trimmed to
    // six characters and gives no token.
    if (value.size() < 7 || Lower(value.substr(0, 7)) != "bearer ") return "";
    return Trimmed(value.substr(7));
}

std::string WithPort(const std::string& host, int port) {
    // A colon inside the host marks an IPv6 address, which needs brackets to keep it apart from
    // the port: "::1" and 8080 give "[::1]:8080".
    const bool v6 = host.find(':') != std::string::npos;
    return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

// The page's own origin is http:// and one of our Host values; "null"
// (a sandboxed frame, a file) and every other site are not.
bool SameOrigin(const std::string& origin, const std::set<std::string>& hosts) {
    const std::string value = Lower(Trimmed(origin));
    return value.rfind("http://", 0) == 0 && hosts.count(value.substr(7)) != 0;
}

Verdict Refuse(int status, std::string message) {
    Verdict verdict;
    verdict.status = status;
    verdict.message = std::move(message);
    return verdict;
}

}  // namespace

// Takes PORT, :PORT, HOST:PORT or [IPV6]:PORT; the first two keep the default host of
// ListenAddress. *address is written only on success, *error only on failure.
bool ParseListenAddress(const std::string& text, ListenAddress* address, std::string* error) {
    ListenAddress parsed;
    std::string port = text;
    if (!text.empty() && text[0] == '[') {
        const auto close = text.find(']');
        if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':') {
            *error = "\"" + text + "\" is not [IPV6]:PORT";
            return false;
        }
        // For "[::1]:80" the bracket closes at index 4: the host is the three characters from 1,
        // "::1", and the port starts at 6.
        parsed.host = text.substr(1, close - 1);
        port = text.substr(close + 2);
    } else if (const auto colon = text.rfind(':'); colon != std::string::npos) {
        // First and last colon differ, so there are several, and where the port begins would be a
        // guess.
        if (text.find(':') != colon) {
            *error = "an IPv6 address is written in brackets: [::1]:PORT";
            return false;
        }
        if (colon > 0) parsed.host = text.substr(0, colon);
        port = text.substr(colon + 1);
    }
    if (!ParsePort(port, &parsed.port)) {
        *error = "\"" + port + "\" is not a port (0 to 65535)";
        return false;
    }
    if (parsed.host.empty() || parsed.host.find_first_of(" /#?@") != std::string::npos) {
        *error = "\"" + parsed.host + "\" is not an address";
        return false;
    }
    *address = parsed;
    return true;
}

// Compares the text only and resolves nothing. The host is expected without brackets, as
// ParseListenAddress stores it.
bool IsLoopback(const std::string& host) {
    const std::string name = Lower(host);
    return name == "localhost" || name == "::1" || name.rfind("127.", 0) == 0;
}

const char* TokenKindName(TokenKind kind) {
    switch (kind) {
    case TokenKind::kRead:
        return "read";
    case TokenKind::kWrite:
        return "write";
    case TokenKind::kNone:
        break;
    }
    return "none";
}

std::set<std::string> AllowedHosts(const std::string& listenHost, int port) {
    std::set<std::string> hosts{Lower(WithPort(listenHost, port))};
    if (IsLoopback(listenHost)) {
        for (const char* name : {"127.0.0.1", "localhost", "::1"}) hosts.insert(WithPort(name, port));
    }
    return hosts;
}

bool SameToken(const std::string& given, const std::string& expected) {
    // An empty expected token matches nothing; otherwise a request without a token would pass when
    // none is configured.
    if (expected.empty() || given.size() != expected.size()) return false;
    unsigned char difference = 0;
    for (std::size_t i = 0; i < given.size(); ++i) {
        // Collects the differing bits of all bytes instead of stopping at the first, so the time
        // taken doesn't tell how much of the token was right.
        difference |= static_cast<unsigned char>(given[i] ^ expected[i]);
    }
    return difference == 0;
}

Verdict Judge(const RequestFacts& request, const AccessPolicy& policy) {
    // A page of another site that got its name to resolve to 127.0.0.1 still
    // sends its own name as Host.
    if (policy.hosts.count(Lower(Trimmed(request.host))) == 0) {
        return Refuse(421, "this server answers only to its own address, not to Host \"" + request.host + "\"");
    }
    // Paths outside /api/ need no token, only the right Host.
    if (request.path.rfind("/api/", 0) != 0) return Verdict{};

    const std::string token = BearerToken(request.authorization);
    Verdict verdict;
    // The write token is tried first, so if both tokens were the same the request would get write
    // access.
    if (SameToken(token, policy.writeToken)) {
        verdict.token = TokenKind::kWrite;
    } else if (SameToken(token, policy.readToken)) {
        verdict.token = TokenKind::kRead;
    } else {
        return Refuse(401, token.empty() ? "needs Authorization: Bearer TOKEN" : "the token is not valid");
    }
    if (request.method == "GET" || request.method == "HEAD") return verdict;

    if (verdict.token != TokenKind::kWrite) return Refuse(403, "the read-only token cannot change anything");
    // A request without Origin passes, since programs other than browsers usually send none.
    if (!request.origin.empty() && !SameOrigin(request.origin, policy.hosts)) {
        return Refuse(403, "writes from Origin \"" + request.origin + "\" are refused");
    }
    // A browser lets a page of another origin send such a custom header only after asking the
    // server in a preflight request.
    if (Trimmed(request.requestedWith) != "1") return Refuse(403, "writes need the header X-TQLog-Request: 1");
    // Drops parameters, so "application/json; charset=utf-8" passes. Without a semicolon find
    // gives npos and substr keeps the whole value.
    const std::string type = Lower(Trimmed(request.contentType.substr(0, request.contentType.find(';'))));
    if (type != "application/json") return Refuse(415, "writes take a JSON body (Content-Type: application/json)");
    return verdict;
}

}  // namespace tqlogctl

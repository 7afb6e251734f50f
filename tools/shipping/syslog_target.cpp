/*
 * Reads a target's text into its transport, host, port or path, and settles the TLS settings of a
 * RELP connection. ParseSyslogTarget picks the transport and default port from the prefix and
 * leaves the rest to ParseHostPort, which replaces the port only when one is given. SettleRelpTls
 * is independent of that: it fills in the auth mode first, because its later checks depend on the
 * mode.
 */
#include "shipping/syslog_target.h"

#include <cstdlib>
#include <string>

namespace tqlogctl {

namespace {

// At most five digits keeps atoi in range; "0" and "65536" are then refused by value. The port is
// left as it was on failure.
bool ParsePort(const std::string& text, int* port) {
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    int value = std::atoi(text.c_str());
    if (value <= 0 || value > 65535) return false;
    *port = value;
    return true;
}

// "HOST[:PORT]" or "[V6ADDRESS][:PORT]".
bool ParseHostPort(const std::string& text, SyslogTarget* target, std::string* error) {
    std::string port;
    if (!text.empty() && text[0] == '[') {
        std::size_t close = text.find(']');
        if (close == std::string::npos) {
            *error = "an IPv6 address needs its closing ']'";
            return false;
        }
        // For "[::1]:1514" the bracket closes at 4, so the host is the 3 characters "::1" and the
        // port starts at 6.
        target->host = text.substr(1, close - 1);
        if (close + 1 < text.size()) {
            if (text[close + 1] != ':') {
                *error = "expected ':PORT' after the address";
                return false;
            }
            port = text.substr(close + 2);
        }
    } else {
        // The last colon splits host and port, which is why an IPv6 address has to come in
        // brackets. Without a colon the whole text is the host.
        std::size_t colon = text.rfind(':');
        target->host = text.substr(0, colon);
        if (colon != std::string::npos) port = text.substr(colon + 1);
    }
    if (target->host.empty()) {
        *error = "the host is missing";
        return false;
    }
    // "loghost" keeps the default port, but "loghost:" has an empty port after its colon and is
    // refused. The text cannot be empty here, since the host is not.
    if (!port.empty() || text.back() == ':') {
        if (!ParsePort(port, &target->port)) {
            *error = "\"" + port + "\" is not a port (1 to 65535)";
            return false;
        }
    }
    return true;
}

}  // namespace

bool ParseSyslogTarget(const std::string& text, SyslogTarget* target, std::string* error) {
    *target = SyslogTarget();
    target->text = text;
    if (text.compare(0, 5, "unix:") == 0) {
        target->transport = Transport::kLocal;
        target->path = text.substr(5);
        if (target->path.empty()) {
            *error = "unix: needs the path of a socket";
            return false;
        }
        return true;
    }
    struct Scheme {
        const char* prefix;
        Transport transport;
        bool tls;
        int port;
    };
    static const Scheme kSchemes[] = {{"udp://", Transport::kUdp, false, 514},
                                      {"tcp://", Transport::kTcp, false, 514},
                                      {"relp://", Transport::kRelp, false, 2514},
                                      {"relp+tls://", Transport::kRelp, true, 2514}};
    for (const Scheme& scheme : kSchemes) {
        const std::size_t length = std::char_traits<char>::length(scheme.prefix);
        if (text.compare(0, length, scheme.prefix) != 0) continue;
        target->transport = scheme.transport;
        target->tls = scheme.tls;
        // Set before the host is parsed, so that it stands when the text names no port.
        target->port = scheme.port;
        return ParseHostPort(text.substr(length), target, error);
    }
    *error = "a target is udp://HOST[:PORT], tcp://HOST[:PORT], relp://HOST[:PORT], relp+tls://HOST[:PORT] or "
             "unix:PATH";
    return false;
}

bool SettleRelpTls(RelpTls* tls, std::string* error) {
    // With no mode and no permitted peers the mode becomes certvalid, which then needs a CA
    // certificate below: settings left wholly empty are refused rather than accepted unchecked.
    if (tls->authMode.empty()) tls->authMode = tls->permittedPeers.empty() ? "certvalid" : "name";
    const std::string& mode = tls->authMode;
    // librelp checks a name or a fingerprint against the permitted peers
    // only: with none, every receiver would be refused.
    if ((mode == "name" || mode == "fingerprint") && tls->permittedPeers.empty()) {
        *error = "--tls-auth-mode " + mode + " needs the receiver's " + (mode == "name" ? "name" : "fingerprint") +
                 " in --tls-permitted-peer";
        return false;
    }
    if ((mode == "name" || mode == "certvalid") && tls->caCert.empty()) {
        *error = "--tls-auth-mode " + mode + " checks the receiver's certificate against --tls-ca-cert, which is missing";
        return false;
    }
    // True when exactly one of the two is given; both or neither pass.
    if (tls->myCert.empty() != tls->myPrivKey.empty()) {
        *error = "--tls-my-cert and --tls-my-private-key go together";
        return false;
    }
    return true;
}

}  // namespace tqlogctl

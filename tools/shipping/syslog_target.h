// Where forwarded messages go: a syslog receiver over UDP, TCP, RELP (with
// or without TLS) or a local datagram socket.
#ifndef TQLOGCTL_SHIPPING_SYSLOG_TARGET_H
#define TQLOGCTL_SHIPPING_SYSLOG_TARGET_H

#include <string>
#include <vector>

namespace tqlogctl {

enum class Transport { kUdp, kTcp, kRelp, kLocal };

struct SyslogTarget {
    Transport transport = Transport::kUdp;
    std::string host;  // udp and tcp
    int port = 514;
    bool tls = false;  // relp+tls://
    std::string path;  // local datagram socket
    std::string text;  // as it was given, for messages
};

// Parses udp://HOST[:PORT], tcp://HOST[:PORT] (port 514 when left out),
// relp://HOST[:PORT] and relp+tls://HOST[:PORT] (port 2514, as rsyslog's
// omrelp), an IPv6 address in brackets, or unix:PATH. False with the reason in *error.
bool ParseSyslogTarget(const std::string& text, SyslogTarget* target, std::string* error);

// TLS as librelp offers it, with the names rsyslog's omrelp gives them.
struct RelpTls {
    bool enabled = false;
    std::string caCert;      // tls.caCert
    std::string myCert;      // tls.myCert
    std::string myPrivKey;   // tls.myPrivKey
    std::string authMode;    // tls.authMode: certvalid, name, fingerprint or anon
    std::vector<std::string> permittedPeers;  // tls.permittedPeer
};

// Checks that the settings go together (an auth mode given is one of the
// four) and fills in the auth mode when it is left out: the receiver's
// certificate is always checked unless anon is asked for, by name against
// the permitted peers when some are given, else only against the CA
// (certvalid). False with the reason in *error.
bool SettleRelpTls(RelpTls* tls, std::string* error);

}  // namespace tqlogctl

#endif

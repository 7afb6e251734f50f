#include "shipping/relp_client.h"

// librelp.h declares C functions without saying so.
extern "C" {
#include <librelp.h>
}

#include <csignal>
#include <string>

namespace tqlogctl {

namespace {

// Seconds librelp waits for an answer before it calls the session broken.
constexpr unsigned kAnswerTimeoutS = 10;
constexpr int kConnectTimeoutS = 5;
constexpr int kWindow = 32;

relpEngine_t* EngineOf(void* engine) {
    return static_cast<relpEngine_t*>(engine);
}

relpClt_t* ClientOf(void* client) {
    return static_cast<relpClt_t*>(client);
}

std::string CodeText(relpRetVal code) {
    return "RELP error " + std::to_string(code);
}

}  // namespace

#if defined(__SANITIZE_ADDRESS__)
// LeakSanitizer builds only: librelp's OpenSSL side frees neither the TLS
// session of a handshake that failed nor all of one that broke (some 40 kB
// for each). With the fast unwinder their stacks end in the TLS library.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libcrypto.so\nleak:libssl.so\nleak:librelp.so\n";
}
#endif

struct RelpCallbacks {
    // librelp calls its debug printer unconditionally: it must be set.
    static void Quiet(char*, ...) {}

    // librelp reports the cause first and then, for the same failure, what
    // it gave up on ("error opening connection"): the first one is kept.
    // For a refused certificate the object is what was seen in it: its
    // names, or in fingerprint mode bytes that are no text (left out).
    static void OnError(void* user, char* object, char* message, relpRetVal code) {
        if (user == nullptr) return;
        auto* client = static_cast<RelpClient*>(user);
        if (!client->lastError_.empty()) return;
        client->lastError_ = OneLine(message != nullptr ? message : "") +
                             (Printable(object) ? std::string(" (") + object + ")" : "") + " [" + CodeText(code) + "]";
    }

    // OpenSSL's messages run over lines, indented with tabs.
    static std::string OneLine(const char* text) {
        std::string line;
        for (; *text != 0; ++text) {
            const bool blank = *text == '\n' || *text == '\t' || *text == ' ';
            if (!blank) {
                line += *text;
            } else if (!line.empty() && line.back() != ' ') {
                line += ' ';
            }
        }
        while (!line.empty() && line.back() == ' ') line.pop_back();
        return line;
    }

    static bool Printable(const char* text) {
        if (text == nullptr || *text == 0) return false;
        for (; *text != 0; ++text) {
            if (*text < 0x20 || *text > 0x7e) return false;
        }
        return true;
    }
};

RelpClient::RelpClient() {
    relpEngine_t* engine = nullptr;
    if (relpEngineConstruct(&engine) == RELP_RET_OK) {
        relpEngineSetDbgprint(engine, &RelpCallbacks::Quiet);
        relpEngineSetOnErr(engine, &RelpCallbacks::OnError);
        relpEngineSetOnAuthErr(engine, &RelpCallbacks::OnError);
        // The one command this client offers in the open handshake.
        relpEngineSetEnableCmd(engine, reinterpret_cast<unsigned char*>(const_cast<char*>("syslog")),
                               eRelpCmdState_Required);
        engine_ = engine;
    }
}

RelpClient::~RelpClient() {
    if (client_ != nullptr) {
        relpClt_t* client = ClientOf(client_);
        relpEngineCltDestruct(EngineOf(engine_), &client);
    }
    if (engine_ != nullptr) {
        relpEngine_t* engine = EngineOf(engine_);
        relpEngineDestruct(&engine);
    }
}

int RelpClient::WindowSize() {
    return kWindow;
}

bool RelpClient::Connect(const std::string& host, int port, const RelpTls& tls, std::string* error) {
    if (engine_ == nullptr) {
        *error = "librelp could not be set up";
        return false;
    }
    if (tls.enabled) {
        // librelp's GnuTLS side, its default, takes in certvalid mode a
        // receiver's certificate of any CA: it checks the chain only in
        // name and fingerprint modes. Its OpenSSL side checks it in each.
        if (relpEngineSetTLSLibByName(EngineOf(engine_), "openssl") != RELP_RET_OK) {
            *error = "this librelp has no OpenSSL, which relp+tls:// needs to check the receiver's certificate";
            return false;
        }
    }
    // A write to a receiver that went away must be an error, not SIGPIPE
    // ending the process: OpenSSL writes to the socket with write(), and
    // librelp's plain side too does so on some paths (seen with a receiver
    // killed under load).
    std::signal(SIGPIPE, SIG_IGN);
    Close();
    relpClt_t* client = nullptr;
    if (relpEngineCltConstruct(EngineOf(engine_), &client) != RELP_RET_OK) {
        *error = "librelp could not make a client";
        return false;
    }
    lastError_.clear();
    relpCltSetUsrPtr(client, this);
    relpCltSetTimeout(client, kAnswerTimeoutS);
    relpCltSetConnTimeout(client, kConnectTimeoutS);
    relpCltSetWindowSize(client, kWindow);
    relpRetVal code = RELP_RET_OK;
    if (tls.enabled) {
        code = relpCltEnableTLS(client);
        // Left to librelp's own default, no auth mode means anonymous: the
        // caller settles one (SettleRelpTls) and names anon only when asked.
        if (code == RELP_RET_OK && tls.authMode != "anon") {
            code = relpCltSetAuthMode(client, const_cast<char*>(tls.authMode.c_str()));
        }
        if (code == RELP_RET_OK && !tls.caCert.empty()) {
            code = relpCltSetCACert(client, const_cast<char*>(tls.caCert.c_str()));
        }
        if (code == RELP_RET_OK && !tls.myCert.empty()) {
            code = relpCltSetOwnCert(client, const_cast<char*>(tls.myCert.c_str()));
        }
        if (code == RELP_RET_OK && !tls.myPrivKey.empty()) {
            code = relpCltSetPrivKey(client, const_cast<char*>(tls.myPrivKey.c_str()));
        }
        for (const std::string& peer : tls.permittedPeers) {
            if (code == RELP_RET_OK) code = relpCltAddPermittedPeer(client, const_cast<char*>(peer.c_str()));
        }
    }
    std::string service = std::to_string(port);
    if (code == RELP_RET_OK) {
        code = relpCltConnect(client, 0, reinterpret_cast<unsigned char*>(const_cast<char*>(service.c_str())),
                              reinterpret_cast<unsigned char*>(const_cast<char*>(host.c_str())));
    }
    if (code != RELP_RET_OK) {
        *error = "cannot open a RELP session with " + host + ":" + service + ": " +
                 (lastError_.empty() ? CodeText(code) : lastError_);
        relpEngineCltDestruct(EngineOf(engine_), &client);
        return false;
    }
    client_ = client;
    return true;
}

bool RelpClient::Send(const std::string& message, std::string* error) {
    if (client_ == nullptr) {
        *error = "no RELP session";
        return false;
    }
    lastError_.clear();
    relpRetVal code = relpCltSendSyslog(ClientOf(client_),
                                        reinterpret_cast<unsigned char*>(const_cast<char*>(message.data())),
                                        message.size());
    if (code == RELP_RET_OK) return true;
    *error = "the RELP session broke: " + (lastError_.empty() ? CodeText(code) : lastError_);
    // What the broken session still holds unanswered is sent again by the
    // caller on a new one; the old one must not send it too.
    relpClt_t* client = ClientOf(client_);
    client_ = nullptr;
    relpEngineCltDestruct(EngineOf(engine_), &client);
    return false;
}

bool RelpClient::Close() {
    if (client_ == nullptr) return false;
    lastError_.clear();
    relpClt_t* client = ClientOf(client_);
    client_ = nullptr;
    // The close handshake: the receiver answers close after every message
    // before it.
    relpRetVal code = relpEngineCltDestruct(EngineOf(engine_), &client);
    return code == RELP_RET_OK && lastError_.empty();
}

}  // namespace tqlogctl

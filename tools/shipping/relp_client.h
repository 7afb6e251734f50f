// A RELP connection through librelp (POSIX only): every message is
// answered by the receiver, and at most a window of messages is unanswered
// at any time, so a message WindowSize() sends back is known to be taken.
#ifndef TQLOGCTL_SHIPPING_RELP_CLIENT_H
#define TQLOGCTL_SHIPPING_RELP_CLIENT_H

#include <string>

#include "shipping/syslog_target.h"

namespace tqlogctl {

class RelpClient {
public:
    RelpClient();
    ~RelpClient();  // abandons an open session
    RelpClient(const RelpClient&) = delete;
    RelpClient& operator=(const RelpClient&) = delete;

    // The most messages that may be unanswered.
    static int WindowSize();

    // Opens a session (the RELP open handshake). False with the reason.
    bool Connect(const std::string& host, int port, const RelpTls& tls, std::string* error);
    bool Connected() const { return client_ != nullptr; }
    // Sends one message; waits while the window is full. False with the
    // reason when the session broke: it is closed then.
    bool Send(const std::string& message, std::string* error);
    // Closes the session, waiting for the receiver's answers to everything
    // sent; true when it answered them all.
    bool Close();

private:
    void* engine_ = nullptr;
    void* client_ = nullptr;
    std::string lastError_;
    friend struct RelpCallbacks;
};

}  // namespace tqlogctl

#endif

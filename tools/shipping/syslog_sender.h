// The sender that keeps forwarded messages until the target takes them: a
// bounded queue, reconnection with back-off, and the count of what it had to
// drop, per process. Over RELP a message counts as delivered once the
// receiver has answered it; over the other transports once the socket took
// it. POSIX only, like the sockets below it (net.h).
#ifndef TQLOGCTL_SHIPPING_SYSLOG_SENDER_H
#define TQLOGCTL_SHIPPING_SYSLOG_SENDER_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "shipping/relp_client.h"
#include "shipping/syslog_target.h"

namespace tqlogctl {

// One message with the record it carries: its process and its cursor.
struct Outgoing {
    std::string message;  // without framing
    int pid = 0;
    std::string cursor;
};

class SyslogSender {
public:
    using Clock = std::chrono::steady_clock;

    // Keeps at most capacity messages that the target has not taken yet;
    // beyond that the oldest are dropped.
    SyslogSender(const SyslogTarget& target, const RelpTls& tls, std::size_t capacity);
    ~SyslogSender();
    SyslogSender(const SyslogSender&) = delete;
    SyslogSender& operator=(const SyslogSender&) = delete;

    // Called for every message once it is delivered, in the order they were
    // added (dropped ones are left out).
    void OnDelivered(std::function<void(const Outgoing&)> delivered) { delivered_ = std::move(delivered); }

    // Resolves and connects (or, for a local socket, finds it) before
    // anything is sent, keeping the connection. False with the reason.
    bool Check(std::string* error);

    // Queues one message.
    void Add(Outgoing message);
    // Sends what the target takes now without waiting (RELP waits while its
    // window is full), connecting first when a connection is due.
    void Pump();
    // Milliseconds until Pump can make progress again: 0 when it can now,
    // -1 when nothing is queued.
    int MsUntilProgress() const;
    // Whether nothing waits to be sent (answers may still be due).
    bool Empty() const { return queue_.empty(); }
    // Whether another message fits without dropping one.
    bool HasRoom() const { return queue_.size() < capacity_; }
    // Whether the target is away: the last attempt to connect or send failed,
    // and nothing has gone since.
    bool Failing() const { return failing_; }
    // The end: closes a RELP session, waiting for the answers to what it
    // sent; then gives up on what is still queued (counted as dropped).
    void Finish();

    std::uint64_t Sent() const { return sent_; }
    std::uint64_t Dropped() const { return dropped_; }
    const std::map<int, std::uint64_t>& DroppedByProcess() const { return droppedOf_; }
    // Messages that went out but that the receiver did not confirm, and that
    // may be lost. Over TCP, those written on a connection in the second
    // before the receiver was found gone: plain TCP confirms nothing, so the
    // count can only be an estimate. Over RELP, those still unanswered when
    // the last session did not close cleanly.
    std::uint64_t Unconfirmed() const { return unconfirmed_; }

private:
    bool Connect(std::string* error);
    bool Connected() const;
    void Fail(const std::string& reason);
    // Sends the front message; false when the socket takes nothing now or
    // has failed.
    bool SendFront();
    bool SendFrontOverRelp();
    // The front message has gone; over RELP it waits for its answer.
    void Delivered();
    void Drop(const Outgoing& message);
    void CloseConnection();

    SyslogTarget target_;
    RelpTls tls_;
    std::size_t capacity_;
    std::deque<Outgoing> queue_;
    // RELP: sent, not known to be answered yet (at most a window).
    std::deque<Outgoing> unanswered_;
    std::unique_ptr<RelpClient> relp_;
    std::function<void(const Outgoing&)> delivered_;
    // The front message's frame on a stream, and how much of it went: a
    // frame that went in part is completed on the same connection, or sent
    // whole on the next.
    std::string frame_;
    std::size_t frameSent_ = 0;
    int socket_ = -1;
    bool busy_ = false;
    Clock::time_point nextAttempt_;
    int backoffMs_;
    bool failing_ = false;
    std::uint64_t sent_ = 0;
    std::uint64_t dropped_ = 0;
    std::map<int, std::uint64_t> droppedOf_;
    // TCP: when the recent messages went on the current connection.
    std::deque<Clock::time_point> recentWrites_;
    std::uint64_t unconfirmed_ = 0;
};

}  // namespace tqlogctl

#endif

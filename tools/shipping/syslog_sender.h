// The sender that keeps forwarded messages until the target takes them: a
// bounded queue, reconnection with back-off, and the count of what it had to
// drop. POSIX only, like the sockets below it (net.h).
#ifndef TQLOGCTL_SHIPPING_SYSLOG_SENDER_H
#define TQLOGCTL_SHIPPING_SYSLOG_SENDER_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

#include "shipping/syslog_target.h"

namespace tqlogctl {

class SyslogSender {
public:
    using Clock = std::chrono::steady_clock;

    // Keeps at most capacity messages that the target has not taken yet;
    // beyond that the oldest are dropped.
    SyslogSender(const SyslogTarget& target, std::size_t capacity);
    ~SyslogSender();
    SyslogSender(const SyslogSender&) = delete;
    SyslogSender& operator=(const SyslogSender&) = delete;

    // Queues one message (without framing).
    void Add(std::string message);
    // Sends what the target takes now without waiting, connecting first when
    // a connection is due.
    void Pump();
    // Milliseconds until Pump can make progress again: 0 when it can now,
    // -1 when nothing is queued.
    int MsUntilProgress() const;
    bool Empty() const { return queue_.empty(); }
    // Whether another message fits without dropping one.
    bool HasRoom() const { return queue_.size() < capacity_; }
    // Whether the target is away: the last attempt to connect or send failed,
    // and nothing has gone since.
    bool Failing() const { return failing_; }
    // Gives up on what is still queued; it is counted as dropped.
    void DropQueued();

    std::uint64_t Sent() const { return sent_; }
    std::uint64_t Dropped() const { return dropped_; }

private:
    bool Connect();
    void Fail(const std::string& reason);
    // Sends the front message; false when the socket takes nothing now or
    // has failed.
    bool SendFront();
    // The front message has gone.
    void Delivered();

    SyslogTarget target_;
    std::size_t capacity_;
    std::deque<std::string> queue_;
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
};

}  // namespace tqlogctl

#endif

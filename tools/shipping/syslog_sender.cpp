/*
 * Moves queued messages to the target and keeps its connection going. Add puts a message at the
 * back of the queue; Pump connects when an attempt is due and sends from the front until the queue
 * is empty, the socket is busy or the connection fails. Success runs through Delivered, which pops
 * the front and ends a failing spell, and failure through Fail, which closes the connection and
 * sets the time of the next attempt. A caller sleeps for MsUntilProgress between calls of Pump and
 * calls Finish once at the end.
 */
#include "shipping/syslog_sender.h"

#include <algorithm>
#include <cstdio>

#include "platform/net.h"
#include "shipping/syslog_message.h"

namespace tqlogctl {

namespace {

constexpr int kFirstBackoffMs = 100;
constexpr int kLongestBackoffMs = 5000;
constexpr int kConnectTimeoutMs = 2000;
// A busy socket (full send buffer) is tried again after this pause.
constexpr int kBusyRetryMs = 5;
// TCP: what went on a connection this shortly before its receiver was found
// gone may have been lost with it.
constexpr auto kUnconfirmedSpan = std::chrono::seconds(1);

}  // namespace

// A capacity of 0 is raised to 1. The first attempt is due at once, and whether TLS is used
// follows from the target's scheme, not from the settings passed in.
SyslogSender::SyslogSender(const SyslogTarget& target, const RelpTls& tls, std::size_t capacity)
    : target_(target), tls_(tls), capacity_(std::max<std::size_t>(capacity, 1)), nextAttempt_(Clock::now()),
      backoffMs_(kFirstBackoffMs) {
    tls_.enabled = target.tls;
}

SyslogSender::~SyslogSender() {
    CloseSocket(socket_);
}

void SyslogSender::Drop(const Outgoing& message) {
    ++dropped_;
    ++droppedOf_[message.pid];
}

void SyslogSender::Add(Outgoing message) {
    if (queue_.size() >= capacity_) {
        // The oldest goes, unless part of it is on its way already.
        bool keepFront = frameSent_ > 0 && queue_.size() > 1;
        // With A sent in part and B and C behind it, a new message D drops B: the receiver still
        // expects the rest of A's frame on this connection.
        auto oldest = queue_.begin() + (keepFront ? 1 : 0);
        Drop(*oldest);
        queue_.erase(oldest);
        if (!keepFront) {
            frame_.clear();
            frameSent_ = 0;
        }
    }
    queue_.push_back(std::move(message));
}

// A failure here neither counts for the back-off nor is printed; the caller gets the reason. After
// success Pump finds the connection open and does not connect again.
bool SyslogSender::Check(std::string* error) {
    if (Connect(error)) return true;
    CloseConnection();
    return false;
}

bool SyslogSender::Connect(std::string* error) {
    switch (target_.transport) {
    case Transport::kRelp:
        // The client is created once and used again for later sessions.
        if (relp_ == nullptr) relp_ = std::make_unique<RelpClient>();
        return relp_->Connect(target_.host, target_.port, tls_, error);
    case Transport::kTcp:
        socket_ = OpenStream(target_.host, target_.port, kConnectTimeoutMs, error);
        break;
    case Transport::kUdp:
        socket_ = OpenDatagram(target_.host, target_.port, error);
        break;
    case Transport::kLocal:
        socket_ = OpenLocalDatagram(target_.path, error);
        break;
    }
    return socket_ >= 0;
}

bool SyslogSender::Connected() const {
    return socket_ >= 0 || (relp_ != nullptr && relp_->Connected());
}

void SyslogSender::CloseConnection() {
    CloseSocket(socket_);
    socket_ = -1;
    // These times belong to the connection just closed, so Fail has to count them before it comes
    // here.
    recentWrites_.clear();
}

void SyslogSender::Fail(const std::string& reason) {
    // Only the first failure of a spell is printed; Delivered clears the flag when a message goes
    // again.
    if (!failing_) {
        std::fprintf(stderr, "tqlogctl forward: %s: %s; keeping up to %zu messages and trying again\n",
                     target_.text.c_str(), reason.c_str(), capacity_);
    }
    failing_ = true;
    if (target_.transport == Transport::kTcp) {
        const Clock::time_point since = Clock::now() - kUnconfirmedSpan;
        unconfirmed_ += static_cast<std::uint64_t>(std::count_if(
            recentWrites_.begin(), recentWrites_.end(), [since](Clock::time_point at) { return at >= since; }));
    }
    CloseConnection();
    // What the receiver has not answered goes again on the next session.
    sent_ -= std::min<std::uint64_t>(sent_, unanswered_.size());
    // Put back ahead of the queue in their old order: with A and B unanswered and C queued, the
    // next session sends A, B, C. They were taken off sent_ above, because Delivered counts them a
    // second time.
    queue_.insert(queue_.begin(), unanswered_.begin(), unanswered_.end());
    unanswered_.clear();
    frame_.clear();
    frameSent_ = 0;
    nextAttempt_ = Clock::now() + std::chrono::milliseconds(backoffMs_);
    // The waits double from 100 ms: 100, 200, 400, 800, 1600, 3200, then 5000 for each further
    // failure in a row.
    backoffMs_ = std::min(backoffMs_ * 2, kLongestBackoffMs);
}

// Send blocks while the window is full, so there is no busy case. When it fails the message is
// still at the front of the queue, and Fail puts the unanswered ones before it.
bool SyslogSender::SendFrontOverRelp() {
    std::string error;
    if (!relp_->Send(queue_.front().message, &error)) {
        Fail(error);
        return false;
    }
    Delivered();
    return true;
}

bool SyslogSender::SendFront() {
    if (target_.transport == Transport::kRelp) return SendFrontOverRelp();
    std::string error;
    std::size_t sent = 0;
    // Datagram transports carry one message per datagram, so no frame is needed and nothing is
    // left to continue.
    if (target_.transport != Transport::kTcp) {
        const std::string& message = queue_.front().message;
        switch (Send(socket_, message.data(), message.size(), &sent, &error)) {
        case SendStatus::kSent:
            Delivered();
            return true;
        case SendStatus::kBusy:
            busy_ = true;
            return false;
        case SendStatus::kFailed:
            Fail(error);
            return false;
        }
        return false;
    }
    // Before each frame: a receiver that has closed the connection would
    // make the kernel take the bytes and lose them.
    if (frameSent_ == 0) {
        if (StreamClosedByPeer(socket_)) {
            Fail("the receiver closed the connection");
            return false;
        }
        frame_ = OctetCountedFrame(queue_.front().message);
    }
    switch (Send(socket_, frame_.data() + frameSent_, frame_.size() - frameSent_, &sent, &error)) {
    case SendStatus::kSent:
        // The socket may take part of a frame: of 300 bytes it takes 200, and the next call goes
        // on with the other 100. Returning true in between keeps Pump's loop running.
        frameSent_ += sent;
        if (frameSent_ == frame_.size()) {
            frame_.clear();
            frameSent_ = 0;
            const Clock::time_point now = Clock::now();
            recentWrites_.push_back(now);
            while (recentWrites_.front() < now - kUnconfirmedSpan) recentWrites_.pop_front();
            Delivered();
        }
        return true;
    case SendStatus::kBusy:
        busy_ = true;
        return false;
    case SendStatus::kFailed:
        Fail(error);
        return false;
    }
    return false;
}

void SyslogSender::Pump() {
    busy_ = false;
    if (queue_.empty()) return;
    if (!Connected()) {
        std::string error;
        if (Clock::now() < nextAttempt_) return;
        if (!Connect(&error)) {
            Fail(error);
            return;
        }
    }
    while (!queue_.empty() && SendFront()) {
    }
}

// Over RELP the message moves to unanswered_, and the callback runs for the one that the window
// pushes out: with a window of W, sending message W + 1 reports message 1. Otherwise the callback
// runs at once for the message itself.
void SyslogSender::Delivered() {
    if (target_.transport == Transport::kRelp) {
        // At most a window of messages is unanswered: the one that falls out
        // of it has been answered.
        unanswered_.push_back(std::move(queue_.front()));
        queue_.pop_front();
        if (unanswered_.size() > static_cast<std::size_t>(RelpClient::WindowSize())) {
            if (delivered_) delivered_(unanswered_.front());
            unanswered_.pop_front();
        }
    } else {
        if (delivered_) delivered_(queue_.front());
        queue_.pop_front();
    }
    ++sent_;
    if (failing_) {
        std::fprintf(stderr, "tqlogctl forward: %s: sending again\n", target_.text.c_str());
        failing_ = false;
        backoffMs_ = kFirstBackoffMs;
    }
}

// After a busy socket this is a short fixed pause; without a connection it is the time left until
// the next attempt.
int SyslogSender::MsUntilProgress() const {
    if (queue_.empty()) return -1;
    if (Connected()) return busy_ ? kBusyRetryMs : 0;
    auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(nextAttempt_ - Clock::now()).count();
    return wait <= 0 ? 0 : static_cast<int>(wait);
}

void SyslogSender::Finish() {
    if (relp_ != nullptr && relp_->Connected()) {
        // A clean close means that everything sent was answered, so the rest is reported in order
        // and the list is empty for the count of unconfirmed messages below.
        if (relp_->Close()) {
            for (const Outgoing& message : unanswered_) {
                if (delivered_) delivered_(message);
            }
            unanswered_.clear();
        }
    }
    // Unanswered messages of a session that did not close cleanly may or may
    // not have arrived: unconfirmed, and the resume point stays before them.
    unconfirmed_ += unanswered_.size();
    sent_ -= std::min<std::uint64_t>(sent_, unanswered_.size());
    unanswered_.clear();
    // A front message that went in part is still in the queue and counts as dropped.
    for (const Outgoing& message : queue_) Drop(message);
    queue_.clear();
    frame_.clear();
    frameSent_ = 0;
}

}  // namespace tqlogctl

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

}  // namespace

SyslogSender::SyslogSender(const SyslogTarget& target, std::size_t capacity)
    : target_(target), capacity_(std::max<std::size_t>(capacity, 1)), nextAttempt_(Clock::now()),
      backoffMs_(kFirstBackoffMs) {}

SyslogSender::~SyslogSender() {
    CloseSocket(socket_);
}

void SyslogSender::Add(std::string message) {
    if (queue_.size() >= capacity_) {
        // The oldest goes, unless part of it is on its way already.
        bool keepFront = frameSent_ > 0 && queue_.size() > 1;
        queue_.erase(queue_.begin() + (keepFront ? 1 : 0));
        ++dropped_;
        if (!keepFront) {
            frame_.clear();
            frameSent_ = 0;
        }
    }
    queue_.push_back(std::move(message));
}

bool SyslogSender::Connect() {
    std::string error;
    switch (target_.transport) {
    case Transport::kTcp:
        socket_ = OpenStream(target_.host, target_.port, kConnectTimeoutMs, &error);
        break;
    case Transport::kUdp:
        socket_ = OpenDatagram(target_.host, target_.port, &error);
        break;
    case Transport::kLocal:
        socket_ = OpenLocalDatagram(target_.path, &error);
        break;
    }
    if (socket_ < 0) {
        Fail(error);
        return false;
    }
    return true;
}

void SyslogSender::Fail(const std::string& reason) {
    if (!failing_) {
        std::fprintf(stderr, "tqlogctl forward: %s: %s; keeping up to %zu messages and trying again\n",
                     target_.text.c_str(), reason.c_str(), capacity_);
    }
    failing_ = true;
    CloseSocket(socket_);
    socket_ = -1;
    frame_.clear();
    frameSent_ = 0;
    nextAttempt_ = Clock::now() + std::chrono::milliseconds(backoffMs_);
    backoffMs_ = std::min(backoffMs_ * 2, kLongestBackoffMs);
}

bool SyslogSender::SendFront() {
    std::string error;
    std::size_t sent = 0;
    if (target_.transport != Transport::kTcp) {
        const std::string& message = queue_.front();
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
        frame_ = OctetCountedFrame(queue_.front());
    }
    switch (Send(socket_, frame_.data() + frameSent_, frame_.size() - frameSent_, &sent, &error)) {
    case SendStatus::kSent:
        frameSent_ += sent;
        if (frameSent_ == frame_.size()) {
            frame_.clear();
            frameSent_ = 0;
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
    if (socket_ < 0) {
        if (Clock::now() < nextAttempt_ || !Connect()) return;
    }
    while (!queue_.empty() && SendFront()) {
    }
}

void SyslogSender::Delivered() {
    queue_.pop_front();
    ++sent_;
    if (failing_) {
        std::fprintf(stderr, "tqlogctl forward: %s: sending again\n", target_.text.c_str());
        failing_ = false;
        backoffMs_ = kFirstBackoffMs;
    }
}

int SyslogSender::MsUntilProgress() const {
    if (queue_.empty()) return -1;
    if (socket_ >= 0) return busy_ ? kBusyRetryMs : 0;
    auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(nextAttempt_ - Clock::now()).count();
    return wait <= 0 ? 0 : static_cast<int>(wait);
}

void SyslogSender::DropQueued() {
    dropped_ += queue_.size();
    queue_.clear();
    frame_.clear();
    frameSent_ = 0;
}

}  // namespace tqlogctl

// Sockets for the forwarder with the BSD socket calls.
#include "platform/net.h"

#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

namespace tqlogctl {

namespace {

bool MakeNonBlocking(int fd) {
    int flags = fcntl(fd, F_GETFL);
    // The flags are read first and extended, so that setting O_NONBLOCK does not clear others
    // already set.
    return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

// The addresses of host:port for the socket type, or null with the reason.
addrinfo* Resolve(const std::string& host, int port, int type, std::string* error) {
    addrinfo hints{};
    // Both IPv4 and IPv6 addresses may come back; the callers try them in list order and must
    // release the list with freeaddrinfo.
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = type;
    addrinfo* found = nullptr;
    std::string service = std::to_string(port);
    // getaddrinfo returns its own error codes, so the text comes from gai_strerror and not from
    // errno.
    int result = getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
    if (result != 0) {
        *error = "cannot resolve " + host + ": " + gai_strerror(result);
        return nullptr;
    }
    return found;
}

// Waits for a non-blocking connect to finish; 0, or an errno value.
int FinishConnect(int fd, int timeoutMs) {
    pollfd watched{fd, POLLOUT, 0};
    int ready;
    do {
        ready = poll(&watched, 1, timeoutMs);
    } while (ready < 0 && errno == EINTR);
    if (ready == 0) return ETIMEDOUT;
    if (ready < 0) return errno;
    int failure = 0;
    socklen_t length = sizeof(failure);
    // Writability only says that the attempt is over. SO_ERROR holds its outcome: 0 when
    // connected, or for example ECONNREFUSED.
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &failure, &length) != 0) return errno;
    return failure;
}

}  // namespace

// Tries the resolved addresses until one connects. *error may hold the reason of an earlier
// address even on success, so only a result of -1 means failure.
int OpenStream(const std::string& host, int port, int timeoutMs, std::string* error) {
    addrinfo* addresses = Resolve(host, port, SOCK_STREAM, error);
    if (addresses == nullptr) return -1;
    int connected = -1;
    for (addrinfo* address = addresses; address != nullptr && connected < 0; address = address->ai_next) {
        int fd = socket(address->ai_family, address->ai_socktype | SOCK_CLOEXEC, address->ai_protocol);
        if (fd < 0) {
            *error = std::strerror(errno);
            continue;
        }
        int failure = 0;
        // This must come before connect, which would otherwise block for the system's own timeout
        // instead of timeoutMs.
        if (!MakeNonBlocking(fd)) {
            failure = errno;
        } else if (connect(fd, address->ai_addr, address->ai_addrlen) != 0) {
            // EINPROGRESS is the normal start of a non-blocking connect; any other errno is an
            // immediate failure.
            failure = errno == EINPROGRESS ? FinishConnect(fd, timeoutMs) : errno;
        }
        if (failure == 0) {
            connected = fd;
        } else {
            *error = std::strerror(failure);
            close(fd);
        }
    }
    // Freed only after the loop, because address points into this list.
    freeaddrinfo(addresses);
    return connected;
}

int OpenDatagram(const std::string& host, int port, std::string* error) {
    addrinfo* addresses = Resolve(host, port, SOCK_DGRAM, error);
    if (addresses == nullptr) return -1;
    int opened = -1;
    for (addrinfo* address = addresses; address != nullptr && opened < 0; address = address->ai_next) {
        int fd = socket(address->ai_family, address->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK,
                        address->ai_protocol);
        // Connecting a UDP socket sends no packet; it fixes the destination, which lets Send work
        // without an address. Success therefore does not show that a receiver is there.
        if (fd < 0 || connect(fd, address->ai_addr, address->ai_addrlen) != 0) {
            *error = std::strerror(errno);
            if (fd >= 0) close(fd);
            continue;
        }
        opened = fd;
    }
    freeaddrinfo(addresses);
    return opened;
}

int OpenLocalDatagram(const std::string& path, std::string* error) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path must leave room for a terminating zero: where sun_path has 108 bytes, 107
    // characters is the longest accepted.
    if (path.empty() || path.size() >= sizeof(address.sun_path)) {
        *error = "the socket path is empty or too long";
        return -1;
    }
    // The terminator is not copied; it comes from the zero-initialised address.
    std::memcpy(address.sun_path, path.c_str(), path.size());
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0 || connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        *error = path + ": " + std::strerror(errno);
        if (fd >= 0) close(fd);
        return -1;
    }
    return fd;
}

// *sent is set only with kSent, and *error only with kFailed. If a stream takes 600 of 1000 bytes,
// the caller still has to offer the remaining 400.
SendStatus Send(int socket, const char* data, std::size_t size, std::size_t* sent, std::string* error) {
    ssize_t result;
    do {
        // MSG_NOSIGNAL turns a write to a closed stream into an EPIPE error; without it SIGPIPE
        // would by default end the process.
        result = send(socket, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    } while (result < 0 && errno == EINTR);
    if (result >= 0) {
        *sent = static_cast<std::size_t>(result);
        return SendStatus::kSent;
    }
    // ENOBUFS is a passing shortage of buffers, so it is reported as busy and not as a lost
    // connection.
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS) return SendStatus::kBusy;
    *error = std::strerror(errno);
    return SendStatus::kFailed;
}

bool StreamClosedByPeer(int socket) {
    // A syslog receiver sends nothing back: anything readable is the end of
    // the stream (or an error).
    pollfd watched{socket, POLLIN | POLLRDHUP, 0};
    // The zero timeout makes this a check without waiting; no event and a failed poll both count
    // as still open.
    if (poll(&watched, 1, 0) <= 0) return false;
    // POLLHUP and POLLERR are reported by poll without being requested.
    return (watched.revents & (POLLIN | POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

void CloseSocket(int socket) {
    // Accepts the -1 that the open functions return for no socket.
    if (socket >= 0) close(socket);
}

}  // namespace tqlogctl

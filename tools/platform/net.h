// The sockets the forwarder sends syslog messages through (POSIX only:
// net_posix.cpp). Sockets are plain descriptors, -1 for none; every socket
// is non-blocking once it is open.
#ifndef TQLOGCTL_PLATFORM_NET_H
#define TQLOGCTL_PLATFORM_NET_H

#include <cstddef>
#include <string>

namespace tqlogctl {

// A TCP connection to host:port, waiting at most timeoutMs for it; -1 with
// the reason in *error.
int OpenStream(const std::string& host, int port, int timeoutMs, std::string* error);
// A UDP socket whose datagrams go to host:port; -1 with the reason.
int OpenDatagram(const std::string& host, int port, std::string* error);
// A local datagram socket whose datagrams go to the socket at path (such
// as /dev/log); -1 with the reason.
int OpenLocalDatagram(const std::string& path, std::string* error);

enum class SendStatus {
    kSent,    // *sent bytes went (a stream may take fewer than offered)
    kBusy,    // the socket takes nothing now; try again later
    kFailed   // the connection or the receiver is gone; reason in *error
};
// Sends without waiting. A datagram socket sends all the bytes as one
// datagram or none.
SendStatus Send(int socket, const char* data, std::size_t size, std::size_t* sent, std::string* error);

// Whether the far end of a stream has closed or reset it: writing on would
// lose the bytes without an error.
bool StreamClosedByPeer(int socket);

void CloseSocket(int socket);

}  // namespace tqlogctl

#endif

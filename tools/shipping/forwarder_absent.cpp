// The forwarder sends through POSIX sockets; a Windows build says so.
#include "shipping/forwarder.h"

#include <cstdio>

namespace tqlogctl {

int RunForwarder(const ForwardOptions&) {
    std::fprintf(stderr, "tqlogctl forward: not available on Windows; run the forwarder on a POSIX system\n");
    return 1;
}

}  // namespace tqlogctl

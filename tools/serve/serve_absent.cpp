// The console's server is built on POSIX sockets; a Windows build says so.
#include "serve/serve.h"

#include <cstdio>

#include "exit_codes.h"

namespace tqlogctl {

int RunServe(const ServeOptions&) {
    std::fprintf(stderr, "tqlogctl serve: not available on Windows; run the console on a POSIX system\n");
    return kFailed;
}

}  // namespace tqlogctl

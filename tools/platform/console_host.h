// What the web console (tools/serve/) needs of the system: random tokens,
// whether it runs as root, a desktop browser to open, and writes to a
// closed connection that fail instead of ending the process. POSIX only
// (console_host_posix.cpp), like the console.
#ifndef TQLOGCTL_PLATFORM_CONSOLE_HOST_H
#define TQLOGCTL_PLATFORM_CONSOLE_HOST_H

#include <cstddef>
#include <string>

namespace tqlogctl {

// bytes random bytes of the kernel's generator as lower-case hex; empty when
// it cannot be read.
std::string RandomHex(std::size_t bytes);

// Whether the effective user is root.
bool RunningAsRoot();

// Starts the desktop's opener (xdg-open) on the URL without waiting for it;
// false when it could not be started.
bool OpenInBrowser(const std::string& url);

// SIGPIPE no longer ends the process: a write to a client that went away
// fails with EPIPE.
void IgnoreBrokenPipes();

}  // namespace tqlogctl

#endif

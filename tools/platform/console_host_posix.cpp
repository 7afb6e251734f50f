/*
 * Implements the console's system services with Linux and POSIX calls that keep no state between
 * them, apart from the signal setting, which holds for the whole process.
 */
#include "platform/console_host.h"

#include <spawn.h>
#include <sys/random.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <vector>

namespace tqlogctl {

std::string RandomHex(std::size_t bytes) {
    std::vector<unsigned char> random(bytes);
    std::size_t got = 0;
    // getrandom may return fewer bytes than asked for or be interrupted, so the loop goes on from
    // where it stopped. Any other failure gives an empty string, not a shorter token.
    while (got < bytes) {
        const ssize_t n = getrandom(random.data() + got, bytes - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return "";
        got += static_cast<std::size_t>(n);
    }
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char byte : random) {
        // High half first: the byte 0xA7 becomes "a7".
        hex.push_back(kDigits[byte >> 4]);
        hex.push_back(kDigits[byte & 15]);
    }
    return hex;
}

bool RunningAsRoot() {
    return geteuid() == 0;
}

bool OpenInBrowser(const std::string& url) {
    std::string program = "xdg-open";
    std::vector<char*> argv{program.data(), const_cast<char*>(url.c_str()), nullptr};
    pid_t child = 0;
    if (posix_spawnp(&child, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return false;
    // xdg-open hands the URL on and ends at once; a thread of its own would
    // be more than this needs.
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void IgnoreBrokenPipes() {
    std::signal(SIGPIPE, SIG_IGN);
}

}  // namespace tqlogctl

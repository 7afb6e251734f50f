// tqlogctl serve: a web console for every running host on this machine
// (POSIX only; serve_absent.cpp says so on Windows).
#ifndef TQLOGCTL_SERVE_SERVE_H
#define TQLOGCTL_SERVE_SERVE_H

#include <string>

namespace tqlogctl {

struct ServeOptions {
    std::string listen = "127.0.0.1:8717";
    bool readOnly = false;
    bool open = false;  // opens the URL in the desktop's browser
    bool allowRoot = false;
    int maxStreams = 8;
};

// Serves until a stop is asked for (stop_signals.h). Prints the URL with
// the tokens as its one line on standard output, warnings and the audit on
// standard error. Returns the tool's exit code.
int RunServe(const ServeOptions& options);

}  // namespace tqlogctl

#endif

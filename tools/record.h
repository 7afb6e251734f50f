// The flight recorder: every kept record of a process's ring into a file,
// then each new one as it arrives, until the process ends.
#ifndef TQLOGCTL_RECORD_H
#define TQLOGCTL_RECORD_H

#include <csignal>
#include <functional>
#include <string>

#include "tqlog.h"

namespace tqlogctl {

struct RecorderOptions {
    int processId = 0;
    std::string path;
    bool append = false;
    // Which records go into the file (all when empty) and how each becomes
    // its bytes in the file (a line with its line break).
    std::function<bool(const TQLogRecord&)> keep;
    std::function<std::string(const TQLogRecord&)> format;
};

// Runs the recorder with the reader already attached to the process's ring.
// It holds the region until the process has ended (normally or not) and its
// last records are in the file, or until stop becomes true. Writes the
// summary to standard error when records were overwritten before they were
// read. Returns 0, or 1 when the file cannot be written.
int RunRecorder(const RecorderOptions& options, const volatile std::sig_atomic_t* stop);

}  // namespace tqlogctl

#endif

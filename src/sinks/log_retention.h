// Which log files go when the directory keeps too many or too much: only
// files named as this library names them, of the user's own, oldest first,
// never the file being written.
#ifndef TQLOG_SINKS_LOG_RETENTION_H
#define TQLOG_SINKS_LOG_RETENTION_H

#include <cstdint>
#include <string>
#include <vector>

#include "platform/log_dir.h"

namespace tqlog {

// True for a name of the form <executable>_<process id>_<MMDDhhmmss>.log,
// the process id of at least six digits; with executable empty any
// executable's, else that one's only.
bool IsLogFileName(const std::string& name, const std::string& executable = std::string());

// The limits at one roll; 0 or less means no limit.
struct RetentionLimits {
    int maxFiles = 0;           // files of this executable, the current one included
    std::int64_t maxBytes = 0;  // the library's files of this user, all executables
};

// Of files (this user's regular files in the directory), the names to
// remove, oldest first (by last change, then by name): the oldest of this
// executable's files until at most limits.maxFiles remain, then the oldest
// of all the library's files until their sizes add up to no more than
// limits.maxBytes. The current file is counted and never chosen.
std::vector<std::string> FilesToRemove(std::vector<platform::LogDirEntry> files,
                                       const std::string& executable, const std::string& current,
                                       const RetentionLimits& limits);

}  // namespace tqlog

#endif

/*
 * Brings a directory name to one '/'-separated form and creates its missing levels prefix by
 * prefix, while the default log directory is handed to the platform layer.
 */
#include "sinks/log_directory.h"

#include <algorithm>

#include "platform/filesystem.h"
#include "platform/log_dir.h"
#include "platform/process.h"

namespace tqlog {

bool DirectoryExists(const std::string& path) {
    return platform::IsDirectory(path.c_str());
}

void NormalizeDirectoryPath(std::string& path) {
    if (path.empty()) return;
    for (char& c : path) {
        if (c == '\\') c = '/';
    }
    if (path.back() != '/') path += '/';
}

bool CreateDirectoryTree(std::string path) {
    if (path.empty()) return true;
    NormalizeDirectoryPath(path);
    // The closing '/' added above makes the last directory a prefix too: "a\b" becomes "a/b/" and
    // yields "a", then "a/b". Parents come first because each level is made inside the one before.
    for (std::string::size_type slash = path.find('/'); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        // A leading '/' gives an empty prefix: the root exists.
        if (slash == 0) continue;
        std::string prefix = path.substr(0, slash);
        if (!DirectoryExists(prefix) && !platform::MakeDirectory(prefix.c_str())) return false;
    }
    return true;
}

void PrepareLogDirectory(const std::string& path, long group) {
    if (path == platform::DefaultLogDirectory()) {
        platform::PrepareDefaultLogDirectory(group);
    } else if (!DirectoryExists(path)) {
        CreateDirectoryTree(path);
    }
}

}  // namespace tqlog

/*
 * Cuts paths as plain strings at their last separator, without asking the file system, and applies
 * those cuts to the library's and the executable's own paths.
 */
#include "util/paths.h"

#include "platform/process.h"

namespace tqlog {

namespace {
// Both separators count when cutting: on Windows a path may carry '/', and
// on POSIX the native one is '/'.
std::string::size_type LastSeparator(const std::string& path) {
    return path.find_last_of(platform::PathSeparator() == '\\' ? "\\/" : "/");
}
}  // namespace

std::string DirectoryPartOf(const std::string& path) {
    std::string::size_type cut = LastSeparator(path);
    // A file directly under the root, as "/a.log", also gives an empty string, not "/".
    if (cut == std::string::npos || cut == 0) return std::string();
    return path.substr(0, cut + 1);
}

std::string FileNameAfterLastSeparator(const std::string& path) {
    std::string::size_type cut = LastSeparator(path);
    // A bare "a.log" gives an empty string here, whereas BaseNameWithoutExtension takes it as the
    // name.
    if (cut == std::string::npos) return std::string();
    return path.substr(cut + 1);
}

std::string BaseNameWithoutExtension(const std::string& path) {
    std::string::size_type cut = LastSeparator(path);
    std::string name = cut == std::string::npos ? path : path.substr(cut + 1);
    std::string::size_type dot = name.find_last_of('.');
    // Only the last extension goes: "a.tar.gz" becomes "a.tar", and ".profile" becomes empty.
    if (dot != std::string::npos) name.erase(dot);
    return name;
}

std::string GetModuleDir() {
    return DirectoryPartOf(platform::LibraryFilePath());
}

std::string GetExeName() {
    std::string path = platform::ExecutableFilePath();
    if (path.empty()) return "MainLog";
    return BaseNameWithoutExtension(path);
}

}  // namespace tqlog

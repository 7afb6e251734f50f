/*
 * Recognises log files by parsing their names backwards from the extension, then picks which ones
 * to delete. The selection drops other names, sorts by age and makes two passes, first by file
 * count and then by total size. Both passes share the removal flags, so the second neither counts
 * nor picks a file the first chose.
 */
#include "sinks/log_retention.h"

#include <algorithm>
#include <cctype>

namespace tqlog {

namespace {

constexpr char kExtension[] = ".log";
constexpr std::size_t kExtensionLength = sizeof(kExtension) - 1;
constexpr std::size_t kStampDigits = 10;
constexpr std::size_t kMinPidDigits = 6;

// The cast matters where char is signed: isdigit is undefined for negative values other than EOF.
bool IsDigit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

}  // namespace

bool IsLogFileName(const std::string& name, const std::string& executable) {
    // From the end: ".log", ten digits, '_', at least six digits, '_'.
    if (name.size() < kExtensionLength + kStampDigits + 1 + kMinPidDigits + 1 + 1) return false;
    // At least 23 characters are present here, so the fixed steps back below cannot pass the start
    // of the name.
    if (name.compare(name.size() - kExtensionLength, kExtensionLength, kExtension) != 0) return false;
    std::size_t at = name.size() - kExtensionLength;
    for (std::size_t i = 0; i < kStampDigits; ++i) {
        if (!IsDigit(name[--at])) return false;
    }
    if (name[--at] != '_') return false;
    std::size_t digits = 0;
    while (at > 0 && IsDigit(name[at - 1])) {
        --at;
        ++digits;
    }
    // For "app_123456_0102030405.log", at is now 4, the first digit of the process id, and the
    // executable's length is 3. Requiring at least 2 leaves room for one character and its '_'.
    if (digits < kMinPidDigits || at < 2 || name[at - 1] != '_') return false;
    const std::size_t executableLength = at - 1;
    if (executable.empty()) return true;
    return executableLength == executable.size() && name.compare(0, executableLength, executable) == 0;
}

std::vector<std::string> FilesToRemove(std::vector<platform::LogDirEntry> files,
                                       const std::string& executable, const std::string& current,
                                       const RetentionLimits& limits) {
    files.erase(std::remove_if(files.begin(), files.end(),
                               [](const platform::LogDirEntry& file) { return !IsLogFileName(file.name); }),
                files.end());
    // The name breaks ties, so equal times still give one fixed order.
    std::sort(files.begin(), files.end(), [](const platform::LogDirEntry& a, const platform::LogDirEntry& b) {
        return a.modified != b.modified ? a.modified < b.modified : a.name < b.name;
    });
    std::vector<bool> removed(files.size(), false);
    std::vector<std::string> names;
    auto remove = [&](std::size_t i) {
        removed[i] = true;
        names.push_back(files[i].name);
    };

    if (limits.maxFiles > 0) {
        std::size_t count = 0;
        for (const platform::LogDirEntry& file : files) count += IsLogFileName(file.name, executable);
        for (std::size_t i = 0; i < files.size() && count > static_cast<std::size_t>(limits.maxFiles); ++i) {
            if (files[i].name == current || !IsLogFileName(files[i].name, executable)) continue;
            remove(i);
            --count;
        }
    }
    if (limits.maxBytes > 0) {
        // With a limit of 100 and sizes 60, 30 and 50, oldest first, the total of 140 falls to 80
        // after one removal. The current file's size counts although it is skipped, so the total
        // can stay above the limit.
        std::uint64_t total = 0;
        for (std::size_t i = 0; i < files.size(); ++i) {
            if (!removed[i]) total += files[i].size;
        }
        const auto limit = static_cast<std::uint64_t>(limits.maxBytes);
        for (std::size_t i = 0; i < files.size() && total > limit; ++i) {
            if (removed[i] || files[i].name == current) continue;
            remove(i);
            total -= files[i].size;
        }
    }
    return names;
}

}  // namespace tqlog

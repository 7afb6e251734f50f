#include "core/config_search.h"

#include "platform/environment.h"
#include "platform/filesystem.h"
#include "platform/process.h"
#include "util/paths.h"

namespace tqlog {

std::vector<std::string> ConfigCandidates(const std::string& environmentPath,
                                          const std::string& libraryDir,
                                          const std::string& systemPath) {
    std::vector<std::string> candidates;
    if (!environmentPath.empty()) candidates.push_back(environmentPath);
    candidates.push_back(libraryDir + kConfigFileName);
    if (!systemPath.empty()) candidates.push_back(systemPath);
    return candidates;
}

std::string FirstExistingFile(const std::vector<std::string>& candidates) {
    for (const std::string& candidate : candidates) {
        if (platform::IsFile(candidate.c_str())) return candidate;
    }
    return std::string();
}

std::string SystemConfigPath() {
    // An installed library lies in a folder shared by every program of the
    // machine, and may be read-only; the system folder holds its settings.
    return platform::PathSeparator() == '\\' ? std::string()
                                             : std::string("/etc/tqlog/") + kConfigFileName;
}

std::string FindConfigFile() {
    return FirstExistingFile(ConfigCandidates(
        platform::SecureEnvironmentValue(kConfigEnvironmentVariable), GetModuleDir(),
        SystemConfigPath()));
}

}  // namespace tqlog

/*
 * Lists the places where a configuration file may lie and picks the first that exists. The order
 * of the list is the order of precedence, and ConfigInUse returns an index so that callers can
 * show the origin too.
 */
#include "config_locate.h"

#include <filesystem>
#include <system_error>

#include "ctl_platform.h"

namespace tqlogctl {

std::vector<ConfigCandidate> ConfigCandidates() {
    std::vector<ConfigCandidate> candidates;
    candidates.push_back({SecureEnvironment("TQLOG_CONF"), "the environment variable TQLOG_CONF"});
    candidates.push_back({LibraryDirectory() + "TQLogConf.ini", "beside the library"});
#ifndef _WIN32
    candidates.push_back({"/etc/tqlog/TQLogConf.ini", "the system's configuration"});
#endif
    return candidates;
}

int ConfigInUse(const std::vector<ConfigCandidate>& candidates) {
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        std::error_code error;
        // With the error_code overload a place that cannot be examined counts as absent instead of
        // throwing.
        if (!candidates[i].path.empty() && std::filesystem::exists(candidates[i].path, error)) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

}  // namespace tqlogctl

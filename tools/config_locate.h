// Which TQLogConf.ini the library reads, in the library's order.
#ifndef TQLOGCTL_CONFIG_LOCATE_H
#define TQLOGCTL_CONFIG_LOCATE_H

#include <string>
#include <vector>

namespace tqlogctl {

struct ConfigCandidate {
    std::string path;    // empty when the place gives no path (TQLOG_CONF unset)
    std::string origin;  // where the path comes from, for people
};

// The places the library looks, in its order: the path in TQLOG_CONF, then
// TQLogConf.ini beside the library, then (Linux) /etc/tqlog/TQLogConf.ini.
// The first that exists is the only one read.
std::vector<ConfigCandidate> ConfigCandidates();

// The index of the candidate the library reads, -1 when none exists (the
// library then runs on its defaults).
int ConfigInUse(const std::vector<ConfigCandidate>& candidates);

}  // namespace tqlogctl

#endif

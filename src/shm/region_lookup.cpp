#include "shm/region_lookup.h"

#include <algorithm>

#include "platform/mapping_probe.h"
#include "platform/process_lookup.h"
#include "shm/region_names.h"

namespace tqlog {

std::vector<std::string> RegionObjectNamesOf(std::uint32_t processId) {
    const std::string base = LowerCasedName(RegionBaseName(processId));
    const std::string session = std::to_string(platform::SessionIdOf(processId));
    return {GlobalObjectName(base), LocalObjectName(base, session.c_str(), 0)};
}

std::vector<std::string> RegionOwnersOf(std::uint32_t processId) {
    std::vector<std::string> owners = platform::UsersOf(processId);
    if (owners.empty()) return owners;
    for (const std::string& user : platform::PrivilegedUsers()) owners.push_back(user);
    return owners;
}

std::vector<std::uint32_t> ProcessesWithRegionNames() {
    std::vector<std::uint32_t> found;
    for (std::uint32_t pid : platform::RunningProcessIds()) {
        for (const std::string& name : RegionObjectNamesOf(pid)) {
            if (platform::ProbeMapping(name.c_str()).presence != platform::MappingPresence::kMissing) {
                found.push_back(pid);
                break;
            }
        }
    }
    std::sort(found.begin(), found.end());
    return found;
}

RegionDiagnosis DiagnoseRegion(std::uint32_t processId) {
    const std::vector<std::string> users = RegionOwnersOf(processId);
    bool ownOpenable = false;
    bool ownRefused = false;
    RegionDiagnosis diagnosis;
    for (const std::string& name : RegionObjectNamesOf(processId)) {
        const platform::MappingFacts facts = platform::ProbeMapping(name.c_str());
        if (facts.presence == platform::MappingPresence::kMissing) continue;
        // An owner that cannot be told is not taken for another user.
        const bool own = users.empty() || facts.owner.empty() ||
                         std::find(users.begin(), users.end(), facts.owner) != users.end();
        if (!own) {
            if (diagnosis.holder.empty()) diagnosis.holder = facts.owner;
        } else if (facts.presence == platform::MappingPresence::kPresent) {
            ownOpenable = true;
        } else {
            ownRefused = true;
        }
    }
    if (ownOpenable) {
        diagnosis.trouble = RegionTrouble::kInvalid;
    } else if (ownRefused) {
        diagnosis.trouble = RegionTrouble::kRefused;
    } else if (!diagnosis.holder.empty()) {
        diagnosis.trouble = RegionTrouble::kHeldByOthers;
    }
    if (diagnosis.trouble != RegionTrouble::kHeldByOthers) diagnosis.holder.clear();
    return diagnosis;
}

}  // namespace tqlog

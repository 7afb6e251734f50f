/*
 * Turns a process id into the object names and owners a reader should try, and turns the names of
 * ended regions back into process ids. RegionObjectNamesOf supplies the names for the search, the
 * listing and the diagnosis alike. For a process that no longer runs, the search also gathers
 * local names from the ended mappings, filtered by ReaderOwners. Throughout, an empty owner list
 * means any owner. Nothing is kept between calls, so an answer is a snapshot that may be outdated
 * by the time it is used.
 */
#include "shm/region_lookup.h"

#include <algorithm>

#include "platform/mapping_probe.h"
#include "platform/process_lookup.h"
#include "platform/ended_mapping.h"
#include "shm/layout.h"
#include "shm/region_names.h"

namespace tqlog {

namespace {

constexpr std::size_t kPidDigits = 6;  // the "%06d" of RegionBaseName

bool AllDigits(const std::string& text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// The users whose ended regions this process reads: its own, or anyone's
// for an administrator.
std::vector<std::string> ReaderOwners() {
    std::vector<std::string> self = platform::UsersOf(platform::CurrentProcessId());
    // One privileged user among the process's own is enough; OwnedByOneOf then accepts every
    // owner, because the list returned is empty.
    for (const std::string& privileged : platform::PrivilegedUsers()) {
        if (std::find(self.begin(), self.end(), privileged) != self.end()) return {};
    }
    return self;
}

bool OwnedByOneOf(const std::string& owner, const std::vector<std::string>& owners) {
    return owners.empty() || std::find(owners.begin(), owners.end(), owner) != owners.end();
}

// The process id in an ended region's name, 0 for a name of another kind.
std::uint32_t ProcessIdInName(const std::string& objectName) {
    const std::string base = LowerCasedName(kRegionBaseName);
    const std::string global = GlobalObjectName(base);
    const std::string local = "Local\\" + base;
    std::string digits;
    if (objectName.compare(0, global.size(), global) == 0) {
        digits = objectName.substr(global.size());
    } else if (objectName.compare(0, local.size(), local) == 0) {
        digits = objectName.substr(local.size());
        // The first six digits are the process id and the rest is the session: "0012343" gives
        // process 1234 in session 3, while "001234" alone gives 0.
        if (digits.size() <= kPidDigits) return 0;  // no session behind it
        digits.resize(kPidDigits);
    }
    // Nine digits reach at most 999999999, which fits 32 bits, so stoul cannot throw and the cast
    // loses nothing.
    if (!AllDigits(digits) || digits.size() > 9) return 0;
    return static_cast<std::uint32_t>(std::stoul(digits));
}

}  // namespace

std::vector<std::string> RegionObjectNamesOf(std::uint32_t processId) {
    const std::string base = LowerCasedName(RegionBaseName(processId));
    const std::string session = std::to_string(platform::SessionIdOf(processId));
    return {GlobalObjectName(base), LocalObjectName(base, session.c_str(), 0)};
}

std::vector<std::string> RegionOwnersOf(std::uint32_t processId) {
    std::vector<std::string> owners = platform::UsersOf(processId);
    // An empty list has to stay empty: adding the privileged users would turn "any owner" into
    // "only these".
    if (owners.empty()) return owners;
    for (const std::string& user : platform::PrivilegedUsers()) owners.push_back(user);
    return owners;
}

std::vector<std::uint32_t> ProcessesWithRegionNames() {
    std::vector<std::uint32_t> found;
    for (std::uint32_t pid : platform::RunningProcessIds()) {
        for (const std::string& name : RegionObjectNamesOf(pid)) {
            // An object that exists but cannot be opened counts too. The break keeps a process
            // with objects under both names from being listed twice.
            if (platform::ProbeMapping(name.c_str()).presence != platform::MappingPresence::kMissing) {
                found.push_back(pid);
                break;
            }
        }
    }
    std::sort(found.begin(), found.end());
    return found;
}

RegionSearch RegionSearchOf(std::uint32_t processId) {
    RegionSearch search;
    search.names = RegionObjectNamesOf(processId);
    if (platform::ProcessExists(processId)) {
        search.owners = RegionOwnersOf(processId);
        return search;
    }
    // Its session is gone with it: an ended region under a local name of
    // any session is taken, after the global name.
    search.owners = ReaderOwners();
    const std::string local = "Local\\" + LowerCasedName(RegionBaseName(processId));
    std::vector<std::string> locals;
    // substr(6) cuts off "Local\", so the lookup gets the bare base name; the full prefix is
    // compared below, which leaves out names of another kind.
    for (const platform::EndedMapping& ended : platform::FindEndedMappings(local.substr(6).c_str())) {
        const std::string& name = ended.objectName;
        // AllDigits rejects an empty rest, so a name without a session is dropped. A name
        // RegionObjectNamesOf already gave is not added again.
        if (OwnedByOneOf(ended.owner, search.owners) && name.compare(0, local.size(), local) == 0 &&
            AllDigits(name.substr(local.size())) &&
            std::find(search.names.begin(), search.names.end(), name) == search.names.end()) {
            locals.push_back(name);
        }
    }
    // The order is by text, so session 10 comes before session 2; it only makes the result
    // repeatable. Appending afterwards keeps the global name first.
    std::sort(locals.begin(), locals.end());
    search.names.insert(search.names.end(), locals.begin(), locals.end());
    return search;
}

std::vector<EndedRegion> EndedRegions() {
    const std::vector<std::string> owners = ReaderOwners();
    std::vector<EndedRegion> regions;
    for (const platform::EndedMapping& ended : platform::FindEndedMappings(LowerCasedName(kRegionBaseName).c_str())) {
        const std::uint32_t pid = ProcessIdInName(ended.objectName);
        if (pid == 0 || !OwnedByOneOf(ended.owner, owners)) continue;
        regions.push_back({pid, ended.objectName, ended.owner, ended.bytes, ended.foundEndedAt});
    }
    // One process id can have several ended regions, under different sessions, so the name settles
    // ties.
    std::sort(regions.begin(), regions.end(), [](const EndedRegion& a, const EndedRegion& b) {
        return a.processId != b.processId ? a.processId < b.processId : a.objectName < b.objectName;
    });
    return regions;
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
    // The process's own objects outrank foreign ones, and an openable one outranks a refused one.
    // With the global name held by another user and the own local name refused, the result is
    // kRefused and the holder noted in the loop is cleared below. If no object was found, kMissing
    // stands.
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

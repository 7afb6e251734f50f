#include "shm/region_names.h"

#include "shm/layout.h"
#include "util/process_id.h"

namespace tqlog {

namespace {

// The names were formatted into a buffer of the base name's length + 64
// bytes; the same cut keeps writer and reader on the same names.
std::string CutToFit(std::string name, const std::string& baseName) {
    const std::size_t limit = baseName.size() + 63;
    if (name.size() > limit) name.resize(limit);
    return name;
}

}  // namespace

std::string RegionBaseName(std::uint32_t processId) {
    return std::string(kRegionBaseName) + FormatProcessId(static_cast<std::int32_t>(processId));
}

std::string LowerCasedName(const std::string& name) {
    std::string copy(name);
    for (char& c : copy) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return copy;
}

std::string GlobalObjectName(const std::string& lowerBase) {
    return CutToFit("Global\\" + lowerBase, lowerBase);
}

std::string LocalObjectName(const std::string& lowerBase, const char* nameScope, std::uint32_t ownSession) {
    if (nameScope == nullptr) {
        return CutToFit("Local\\" + lowerBase + std::to_string(ownSession), lowerBase);
    }
    return CutToFit(std::string("Session\\") + nameScope + "\\" + lowerBase + nameScope, lowerBase);
}

}  // namespace tqlog

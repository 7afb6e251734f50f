// The manager's configuration: read once, while the manager is constructed.
// The parsed settings stay in the manager: module levels are looked up in
// them when each module registers.
#include "core/config.h"

#include <utility>

#include "core/config_search.h"
#include "core/level_environment.h"
#include "core/manager_parts.h"
#include "platform/environment.h"
#include "platform/process.h"
#include "util/paths.h"

namespace tqlog {

namespace {

// The file's settings with TQLOG_LEVEL over them. Its ignored parts, like a
// file that cannot be read, are not reported (tqlogctl config check tells).
Configuration WithEnvironmentLevels(Configuration config) {
    config.levelOverrides = ParseLevelOverrides(platform::SecureEnvironmentValue(kLevelEnvironmentVariable));
    return config;
}

}  // namespace

// A file that cannot be read, or none at all, leaves every default: the
// library reports nothing of it (tqlogctl config check tells why).
Configuration LoadProcessConfiguration() {
    ConfigSearch search = SearchConfiguration(
        platform::SecureEnvironmentValue(kConfigEnvironmentVariable), GetModuleDir());
    return WithEnvironmentLevels(ParseConfiguration(search.text, GetExeName()));
}

Configuration LoadConfigurationFile(const std::string& path) {
    std::string text;
    platform::FileRefusal refusal = platform::FileRefusal::kNone;
    if (!path.empty()) ReadConfigFile(path, &text, &refusal);
    return WithEnvironmentLevels(ParseConfiguration(text, GetExeName()));
}

void CTQLOGManagerImp::UseConfiguration(Configuration config) {
    config_ = std::move(config);
    appenderType_ = config_.appenderType;
    asyncMode_ = config_.asyncMode;
    // The group is looked up once, here: a forked child that makes its own
    // region later must not call into the name service. An unknown group
    // leaves the region and files to their owner.
    platform::MappingAccess& access = parts_->regionAccess;
    access = platform::MappingAccess();
    if (!config_.accessGroup.empty()) {
        access.withGroup = platform::GroupIdByName(config_.accessGroup.c_str(), &access.groupId);
        access.groupWrites = config_.accessGroupWrites;
    }
}

bool CTQLOGManagerImp::SetMaxDirSize(int value) {
    config_.maxDirSize = value;
    parts_->fileSink.SetMaxDirSize(value);
    return true;
}

bool CTQLOGManagerImp::SetMaxFileHistory(int value) {
    config_.maxFileHistory = value;
    parts_->fileSink.SetMaxFileHistory(value);
    return true;
}

}  // namespace tqlog

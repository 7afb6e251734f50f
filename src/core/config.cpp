// The manager's configuration: read once, while the manager is constructed.
// The parsed settings stay in the manager: module levels are looked up in
// them when each module registers.
#include "core/config.h"

#include <utility>

#include "core/config_search.h"
#include "core/manager.h"
#include "platform/environment.h"
#include "platform/process.h"
#include "util/paths.h"
#include "util/trace.h"

namespace tqlog {

Configuration LoadProcessConfiguration() {
    ConfigSearch search = SearchConfiguration(
        platform::SecureEnvironmentValue(kConfigEnvironmentVariable), GetModuleDir());
    for (const ConfigStep& step : search.steps) {
        if (step.outcome == ConfigStep::kPassedOver) {
            Trace("ini.LoadFile[%s] failed: %s\n", step.path.c_str(), FileRefusalText(step.refusal));
        }
    }
    if (search.path.empty()) Trace("no configuration file\n");
    return ParseConfiguration(search.text, GetExeName());
}

Configuration LoadConfigurationFile(const std::string& path) {
    std::string text;
    platform::FileRefusal refusal = platform::FileRefusal::kNone;
    if (!path.empty() && !ReadConfigFile(path, &text, &refusal)) {
        Trace("ini.LoadFile[%s] failed: %s\n", path.c_str(), FileRefusalText(refusal));
    }
    return ParseConfiguration(text, GetExeName());
}

void CTQLOGManagerImp::UseConfiguration(Configuration config) {
    config_ = std::move(config);
    appenderType_ = config_.appenderType;
    asyncMode_ = config_.asyncMode;
    if (appenderType_ >= 4) Trace("appenderType not correct\n");
    // The group is looked up once, here: a forked child that makes its own
    // region later must not call into the name service.
    regionAccess_ = platform::MappingAccess();
    if (!config_.accessGroup.empty()) {
        regionAccess_.withGroup =
            platform::GroupIdByName(config_.accessGroup.c_str(), &regionAccess_.groupId);
        regionAccess_.groupWrites = config_.accessGroupWrites;
        if (!regionAccess_.withGroup) Trace("no group %s\n", config_.accessGroup.c_str());
    }
}

bool CTQLOGManagerImp::SetMaxDirSize(int value) {
    config_.maxDirSize = value;
    fileSink_.SetMaxDirSize(value);
    return true;
}

bool CTQLOGManagerImp::SetMaxFileHistory(int value) {
    config_.maxFileHistory = value;
    fileSink_.SetMaxFileHistory(value);
    return true;
}

}  // namespace tqlog

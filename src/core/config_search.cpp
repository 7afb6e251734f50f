/*
 * Finds the one configuration file to use and records what happened at each place.
 * SearchConfiguration first lists the places in order of precedence, then walks the list and reads
 * until one file succeeds. The steps it leaves behind carry the outcomes and refusals that the two
 * text functions put into words.
 */
#include "core/config_search.h"

#include "core/config_schema.h"
#include "platform/process.h"

namespace tqlog {

std::string SystemConfigPath() {
    // An installed library lies in a folder shared by every program of the
    // machine, and may be read-only; the system folder holds its settings.
    return platform::PathSeparator() == '\\' ? std::string()
                                             : std::string("/etc/tqlog/") + kConfigFileName;
}

bool ReadConfigFile(const std::string& path, std::string* text, platform::FileRefusal* refusal) {
    return platform::ReadRegularFile(path.c_str(), kMaxConfigFileSize, text, refusal);
}

ConfigSearch SearchConfiguration(const std::string& environmentValue, const std::string& libraryDir,
                                 const std::string& systemPath) {
    ConfigSearch search;
    search.steps.push_back({ConfigPlace::kEnvironment, environmentValue, ConfigStep::kNotSet,
                            platform::FileRefusal::kNone});
    // The name is appended as it is, so a libraryDir that is not empty must end with a separator.
    search.steps.push_back({ConfigPlace::kLibraryDir, libraryDir + kConfigFileName,
                            ConfigStep::kNotTried, platform::FileRefusal::kNone});
    if (!systemPath.empty()) {
        search.steps.push_back({ConfigPlace::kSystem, systemPath, ConfigStep::kNotTried,
                                platform::FileRefusal::kNone});
    }
    for (ConfigStep& step : search.steps) {
        // Only the environment step can have an empty path; it keeps the kNotSet it was created
        // with.
        if (step.path.empty()) continue;
        // The path, not the text, marks the search as done: an empty file that was read also ends
        // it.
        if (!search.path.empty()) {
            step.outcome = ConfigStep::kNotTried;
            continue;
        }
        if (ReadConfigFile(step.path, &search.text, &step.refusal)) {
            step.outcome = ConfigStep::kRead;
            search.path = step.path;
        } else {
            step.outcome = ConfigStep::kPassedOver;
        }
    }
    return search;
}

const char* ConfigPlaceText(ConfigPlace place) {
    switch (place) {
    case ConfigPlace::kEnvironment: return "the environment variable TQLOG_CONF";
    case ConfigPlace::kLibraryDir: return "beside the library";
    case ConfigPlace::kSystem: return "the machine-wide file";
    }
    return "";
}

const char* FileRefusalText(platform::FileRefusal refusal) {
    switch (refusal) {
    case platform::FileRefusal::kNone: return "read";
    case platform::FileRefusal::kMissing: return "no such file";
    case platform::FileRefusal::kDenied: return "permission denied";
    case platform::FileRefusal::kDirectory: return "a directory, not a file";
    case platform::FileRefusal::kNotRegular: return "not a regular file (a FIFO, a device or a socket)";
    // The size restates kMaxConfigFileSize (1 << 20 bytes) and must change with it.
    case platform::FileRefusal::kTooLarge: return "larger than 1 MB";
    case platform::FileRefusal::kUnreadable: return "cannot be read";
    }
    // Reached only by a value outside the enumerators; callers get an empty text, not null.
    return "";
}

}  // namespace tqlog

// Where the configuration file is looked for. The places are tried in turn,
// and the first that holds a regular file that can be read (of at most
// kMaxConfigFileSize) is the only one read. A place that holds anything else
// (nothing, a directory, a FIFO, a file that may not be read) is passed over,
// and the search says why; with no file, every setting keeps its default.
#ifndef TQLOG_CORE_CONFIG_SEARCH_H
#define TQLOG_CORE_CONFIG_SEARCH_H

#include <string>
#include <vector>

#include "platform/filesystem.h"

namespace tqlog {

constexpr char kConfigFileName[] = "TQLogConf.ini";
constexpr char kConfigEnvironmentVariable[] = "TQLOG_CONF";

enum class ConfigPlace {
    kEnvironment,  // the path in TQLOG_CONF (ignored by set-user-ID programs)
    kLibraryDir,   // TQLogConf.ini beside the library
    kSystem        // the machine-wide file (POSIX only)
};

struct ConfigStep {
    enum Outcome {
        kNotSet,      // TQLOG_CONF is not set
        kRead,        // this file is the configuration
        kPassedOver,  // refusal says why
        kNotTried     // an earlier place held the file
    };
    ConfigPlace place;
    std::string path;
    Outcome outcome;
    platform::FileRefusal refusal;
};

struct ConfigSearch {
    std::vector<ConfigStep> steps;  // every place, in order
    std::string path;               // the file read; empty when none was
    std::string text;               // its content
};

// The machine-wide file: /etc/tqlog/TQLogConf.ini on POSIX, none on Windows.
std::string SystemConfigPath();

// Tries environmentValue (the value of TQLOG_CONF) when it is not empty,
// then TQLogConf.ini in libraryDir (the bare name, relative to the current
// directory, when libraryDir is empty), then systemPath when it is not empty.
ConfigSearch SearchConfiguration(const std::string& environmentValue, const std::string& libraryDir,
                                 const std::string& systemPath = SystemConfigPath());

// Reads one configuration file by the rules of the search. False, with the
// reason, when it would be passed over.
bool ReadConfigFile(const std::string& path, std::string* text, platform::FileRefusal* refusal);

// For people: where a place's path comes from, and why a file is passed over.
const char* ConfigPlaceText(ConfigPlace place);
const char* FileRefusalText(platform::FileRefusal refusal);

}  // namespace tqlog

#endif

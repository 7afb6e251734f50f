// Where the configuration file is looked for. Every place is tried in turn
// and the first file that exists is the only one read; with none, every
// setting keeps its default.
#ifndef TQLOG_CORE_CONFIG_SEARCH_H
#define TQLOG_CORE_CONFIG_SEARCH_H

#include <string>
#include <vector>

namespace tqlog {

constexpr char kConfigFileName[] = "TQLogConf.ini";
constexpr char kConfigEnvironmentVariable[] = "TQLOG_CONF";

// The places in the order they are tried: environmentPath (the value of
// TQLOG_CONF) when not empty; TQLogConf.ini in libraryDir (the bare name,
// relative to the current directory, when libraryDir is empty); systemPath
// when not empty.
std::vector<std::string> ConfigCandidates(const std::string& environmentPath,
                                          const std::string& libraryDir,
                                          const std::string& systemPath);
// The first candidate that names an existing file (not a directory); empty
// when none does.
std::string FirstExistingFile(const std::vector<std::string>& candidates);
// The machine-wide file: /etc/tqlog/TQLogConf.ini on POSIX, none on Windows.
std::string SystemConfigPath();
// The configuration file of this process, empty when there is none: TQLOG_CONF
// (ignored by set-user-ID programs), beside the library, the machine-wide file.
std::string FindConfigFile();

}  // namespace tqlog

#endif

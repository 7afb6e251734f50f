// The TQLOG_LEVEL variable: module thresholds for one run, without editing
// the configuration file, in the syntax of spdlog's SPDLOG_LEVEL:
//
//   TQLOG_LEVEL=warn,Net=debug
//
// Parts are separated by commas. A bare LEVEL sets every module's threshold;
// NAME=LEVEL sets one module's, over the bare level whatever their order.
// Names match without regard to case, as [loglevel] keys do, and are cut to
// 9 characters as registration cuts them, so the name a host registers
// names its module. Levels are taken as in the file (a name or a number).
// Of two parts for the same module the later one counts; parts that are
// none of these are ignored. The thresholds win over the file's when a
// module registers; tqlogctl level changes them later as ever.
#ifndef TQLOG_CORE_LEVEL_ENVIRONMENT_H
#define TQLOG_CORE_LEVEL_ENVIRONMENT_H

#include <string>
#include <vector>

#include "core/config_schema.h"

namespace tqlog {

constexpr char kLevelEnvironmentVariable[] = "TQLOG_LEVEL";

// The thresholds of text (the variable's value; empty gives none). ignored,
// when given, receives each part that was passed over, blanks trimmed.
LevelOverrides ParseLevelOverrides(const std::string& text, std::vector<std::string>* ignored = nullptr);

}  // namespace tqlog

#endif

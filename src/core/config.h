// The library's configuration: the file of this process, found and parsed by
// the schema's rules (core/config_search.h, core/config_schema.h).
#ifndef TQLOG_CORE_CONFIG_H
#define TQLOG_CORE_CONFIG_H

#include <string>

#include "core/config_schema.h"

namespace tqlog {

// The configuration of this process: the file the search finds from
// TQLOG_CONF (read with the set-user-ID rule), the library's folder and the
// machine-wide file, parsed for this executable; the defaults without one.
// Both loaders put the thresholds of TQLOG_LEVEL (read with the same rule)
// over the file's.
Configuration LoadProcessConfiguration();
// The configuration in one named file, without a search; the defaults when
// path is empty or the file cannot be read.
Configuration LoadConfigurationFile(const std::string& path);

}  // namespace tqlog

#endif

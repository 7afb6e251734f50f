// config check and config show: what the library will make of a
// TQLogConf.ini, through the library's own schema, search and parse
// (src/core/config_schema.h, src/core/config_search.h), whose objects the
// tool links.
#ifndef TQLOGCTL_CONFIG_COMMANDS_H
#define TQLOGCTL_CONFIG_COMMANDS_H

#include <string>

namespace CLI {
class App;
}

namespace tqlogctl {

struct ConfigOptions {
    std::string file;             // empty: the file the library would read
    std::string output = "short";  // config show: short or json
};

// Adds "config" with its subcommands "check" and "show".
CLI::App* AddConfigCommand(CLI::App* app, ConfigOptions* options, CLI::App** check, CLI::App** show);

int RunConfigCheck(const ConfigOptions& options);
int RunConfigShow(const ConfigOptions& options);

}  // namespace tqlogctl

#endif

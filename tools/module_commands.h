// list, modules, level, enable and disable: the control blocks of running
// processes and their module tables.
#ifndef TQLOGCTL_MODULE_COMMANDS_H
#define TQLOGCTL_MODULE_COMMANDS_H

#include <string>

namespace CLI {
class App;
}

namespace tqlogctl {

struct ModuleCommandOptions {
    std::string process;
    std::string module;  // a name (any case), an id, or "all"
    std::string level;
    std::string output = "short";  // list and modules: short (a table) or json
};

CLI::App* AddListCommand(CLI::App* app, ModuleCommandOptions* options);
CLI::App* AddModulesCommand(CLI::App* app, ModuleCommandOptions* options);
CLI::App* AddLevelCommand(CLI::App* app, ModuleCommandOptions* options);
CLI::App* AddEnableCommand(CLI::App* app, const char* name, ModuleCommandOptions* options);

int RunList(const ModuleCommandOptions& options);
int RunModules(const ModuleCommandOptions& options);
int RunLevel(const ModuleCommandOptions& options);
int RunEnable(const ModuleCommandOptions& options, bool enable);

}  // namespace tqlogctl

#endif

// record and forward: the records of a process kept beyond its ring, in a
// file or in syslog.
#ifndef TQLOGCTL_SHIPPING_COMMANDS_H
#define TQLOGCTL_SHIPPING_COMMANDS_H

#include <string>
#include <vector>

#include "record_options.h"

namespace CLI {
class App;
}

namespace tqlogctl {

struct RecordCommandOptions {
    std::string process;  // pid or executable name
    std::string file;
    bool append = false;
    RecordOptions records;
};

struct ForwardCommandOptions {
    std::vector<std::string> processes;  // pids or names; with --all, names only
    bool all = false;
    std::string target;
    std::string facility = "user";
    std::size_t buffer = 10000;
    bool fromStart = false;
};

CLI::App* AddRecordCommand(CLI::App* app, RecordCommandOptions* options);
CLI::App* AddForwardCommand(CLI::App* app, ForwardCommandOptions* options);

int RunRecord(const RecordCommandOptions& options);
int RunForward(const ForwardCommandOptions& options);

}  // namespace tqlogctl

#endif

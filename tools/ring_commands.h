// tail and dump: the records kept in a process's ring.
#ifndef TQLOGCTL_RING_COMMANDS_H
#define TQLOGCTL_RING_COMMANDS_H

#include <string>

#include "record_options.h"

namespace CLI {
class App;
}

namespace tqlogctl {

struct TailOptions {
    std::string process;       // pid or executable name
    std::string lines = "10";  // a count or "all"
    bool follow = false;       // -f
    bool followName = false;   // -F
    RecordOptions records;
};

struct DumpOptions {
    std::string process;
    std::string file;        // none or "-": standard output
    bool fileGiven = false;  // FILE was named, if only as ""
    RecordOptions records;
};

CLI::App* AddTailCommand(CLI::App* app, TailOptions* options);
CLI::App* AddDumpCommand(CLI::App* app, DumpOptions* options);

int RunTail(const TailOptions& options);
int RunDump(const DumpOptions& options);

}  // namespace tqlogctl

#endif

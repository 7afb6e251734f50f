// A tqlogctl command as the command table (command_table.cpp) knows it: a
// name, a summary, what it needs before it runs, and an object that declares
// its options, checks them and runs. git's commands[] is the model: the
// shared preconditions are flags, written once in the table.
#ifndef TQLOGCTL_COMMANDS_COMMAND_H
#define TQLOGCTL_COMMANDS_COMMAND_H

#include <memory>
#include <string>

#include "exit_codes.h"
#include "records/ring.h"

namespace CLI {
class App;
}

namespace tqlogctl {

// What the table does for a command before it runs.
enum Requirement : unsigned {
    kNoRequirement = 0,
    // A PROCESS argument, resolved and attached: context.ring.
    kNeedsProcess = 1u << 0,
    // As kNeedsProcess, and the process must keep a ring (records).
    kNeedsRing = 1u << 1
};

// What the table prepared for a command.
struct CommandContext {
    std::string process;  // PROCESS as given
    // Attached to the process (kNeedsProcess, kNeedsRing).
    std::unique_ptr<Ring> ring;
};

class Command {
public:
    virtual ~Command() = default;
    // Declares the command's own arguments, options and footer on its CLI11
    // command (the table has declared PROCESS before them).
    virtual void Declare(CLI::App* command, CommandContext* context) = 0;
    // Checks the options before any process is looked at: kOk, or prints the
    // problem and returns the exit code.
    virtual int Check() { return kOk; }
    virtual int Run(CommandContext& context) = 0;
};

struct CommandSpec {
    const char* name;
    const char* summary;
    unsigned requirements;  // Requirement flags
    std::unique_ptr<Command> (*make)();
};

// The commands, in the order --help lists them.
extern const CommandSpec kCommands[];
extern const std::size_t kCommandCount;

// Each command file's constructors.
std::unique_ptr<Command> MakeListCommand();
std::unique_ptr<Command> MakeModulesCommand();
std::unique_ptr<Command> MakeLevelCommand();
std::unique_ptr<Command> MakeEnableCommand();
std::unique_ptr<Command> MakeDisableCommand();
std::unique_ptr<Command> MakeTailCommand();
std::unique_ptr<Command> MakeDumpCommand();
std::unique_ptr<Command> MakeRecordCommand();
std::unique_ptr<Command> MakeForwardCommand();
std::unique_ptr<Command> MakeServeCommand();
std::unique_ptr<Command> MakeConfigCommand();

// Parses the command line, prepares what the chosen command needs and runs
// it; the tool's exit code.
int Main(int argc, char** argv);

}  // namespace tqlogctl

#endif

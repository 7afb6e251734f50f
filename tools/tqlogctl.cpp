// tqlogctl: inspect and steer the logging of a running process from the
// command line. Everything but finding the processes goes through the
// library's public reader interface.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "ctl_platform.h"
#include "forward.h"
#include "levels.h"
#include "record.h"
#include "syslog_message.h"
#include "tqlog.h"

namespace tqlogctl {

namespace {

// Exit codes, distinct so that scripts can tell the failures apart.
enum ExitCode {
    kOk = 0,
    kFailed = 1,          // an operation failed (e.g. the dump file cannot be opened)
    kUsage = 2,           // the command line is wrong
    kNoControlBlock = 3,  // the process publishes no (valid) control block
    kNoModule = 4,        // the module does not exist in that process
    kNotALevel = 5,       // the level is not a level
    kAccessRefused = 6    // the control block exists but may not be opened
};

constexpr int kLineBufferSize = 1024;
constexpr int kFollowPollMs = 100;

volatile std::sig_atomic_t g_interrupted = 0;

extern "C" void OnInterrupt(int) {
    g_interrupted = 1;
}

struct Command {
    const char* name;
    const char* synopsis;
    const char* help;
    int (*run)(const std::vector<std::string>& args);
};

const char kExitCodes[] =
    "Exit codes: 0 success, 1 failure, 2 usage error, 3 no control block for that\n"
    "process, 4 no such module, 5 not a level, 6 access refused.\n";

int UsageError(const char* command, const std::string& text);

// Process ids on the command line: positive decimal numbers.
bool ParsePid(const std::string& text, int* pid) {
    if (text.empty() || text.size() > 10) return false;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
    }
    long long value = std::strtoll(text.c_str(), nullptr, 10);
    if (value <= 0 || value > 0x7FFFFFFF) return false;
    *pid = static_cast<int>(value);
    return true;
}

// Attaches the reader, and on failure tells why on standard error.
int AttachTo(ITQLOGReader* reader, int pid) {
    if (reader == nullptr) {
        std::fprintf(stderr, "tqlogctl: the library gave no reader\n");
        return kFailed;
    }
    if (reader->Attach(pid)) return kOk;
    if (CheckRegion(pid) == RegionState::kRefused) {
        std::fprintf(stderr,
                     "tqlogctl: access to the control block of process %d refused "
                     "(it is open to its owner only)\n",
                     pid);
        return kAccessRefused;
    }
    std::fprintf(stderr, "tqlogctl: process %d has no control block\n", pid);
    return kNoControlBlock;
}

// An entry's name: at most the 10 bytes of the field, NUL or not.
std::string EntryName(const ModuleEntry* entry) {
    if (entry == nullptr) return std::string();
    std::size_t length = 0;
    while (length < sizeof(entry->name) && entry->name[length] != 0) ++length;
    return std::string(entry->name, length);
}

// Whether id names a module of the attached process. The interface gives
// 6 and 0 for ids beyond the module count; a silenced, disabled module is
// still known by its name.
bool IsModule(ITQLOGReader* reader, int id) {
    if (id < 0 || id >= TQLOG_NO_MODULE) return false;
    auto module = static_cast<unsigned char>(id);
    if (reader->GetModuleLevel(module) != kLevelOff || reader->GetModuleEnabled(module) != 0) {
        return true;
    }
    return reader->GetModuleId(EntryName(reader->GetModuleEntry(module)).c_str()) == module;
}

// Modules occupy the ids from 0 without gaps.
int ModuleCount(ITQLOGReader* reader) {
    int count = 0;
    while (IsModule(reader, count)) ++count;
    return count;
}

// A module by name, or by id when no module has that name.
bool FindModule(ITQLOGReader* reader, const std::string& text, unsigned char* module) {
    unsigned char id = reader->GetModuleId(text.c_str());
    if (id != TQLOG_NO_MODULE) {
        *module = id;
        return true;
    }
    int number = 0;
    if (!text.empty() && text.size() <= 3 && text.find_first_not_of("0123456789") == std::string::npos) {
        number = std::atoi(text.c_str());
        if (IsModule(reader, number)) {
            *module = static_cast<unsigned char>(number);
            return true;
        }
    }
    return false;
}

int NoModule(int pid, const std::string& name) {
    std::fprintf(stderr, "tqlogctl: process %d has no module \"%s\"\n", pid, name.c_str());
    return kNoModule;
}

// Writes one line as the reader gave it, with a line end when its text
// brought none.
void PrintLine(const char* line) {
    std::size_t length = std::strlen(line);
    std::fwrite(line, 1, length, stdout);
    if (length == 0 || line[length - 1] != '\n') std::fputc('\n', stdout);
}

enum class ReadResult { kEnd, kDamaged };

// Prints records from the cursor until the end of the data or a record the
// reader refuses.
ReadResult PrintAvailable(ITQLOGReader* reader) {
    char line[kLineBufferSize];
    for (;;) {
        std::memset(line, 0, sizeof(line));
        if (!reader->ReadLine(line, kLineBufferSize - 1)) return ReadResult::kDamaged;
        if (line[0] == 0) return ReadResult::kEnd;
        PrintLine(line);
    }
}

int RunList(const std::vector<std::string>& args) {
    if (!args.empty()) return UsageError("list", "takes no arguments");
    ITQLOGReader* reader = getTQLOGReader();
    std::printf("%-8s %-20s %-14s %s\n", "PID", "NAME", "SINK", "MODULES");
    for (int pid : FindPublishingProcesses()) {
        std::string name = ExecutableName(pid);
        if (name.empty()) name = "?";
        if (reader == nullptr || !reader->Attach(pid)) {
            bool refused = CheckRegion(pid) == RegionState::kRefused;
            std::printf("%-8d %-20s %-14s %s\n", pid, name.c_str(), refused ? "(no access)" : "(invalid)",
                        "-");
            continue;
        }
        int ringSize = reader->GetRingSize();
        std::string sink = ringSize > 0 ? "ring " + std::to_string(ringSize) : "text";
        std::printf("%-8d %-20s %-14s %d\n", pid, name.c_str(), sink.c_str(), ModuleCount(reader));
    }
    return kOk;
}

int RunModules(const std::vector<std::string>& args) {
    int pid = 0;
    if (args.size() != 1 || !ParsePid(args[0], &pid)) return UsageError("modules", "needs a PID");
    ITQLOGReader* reader = getTQLOGReader();
    int result = AttachTo(reader, pid);
    if (result != kOk) return result;
    std::printf("%-4s %-10s %-6s %-8s %-9s %s\n", "ID", "NAME", "LEVEL", "ENABLED", "FILELINE",
                "THREADID");
    for (int id = 0; IsModule(reader, id); ++id) {
        auto module = static_cast<unsigned char>(id);
        const ModuleEntry* entry = reader->GetModuleEntry(module);
        std::printf("%-4d %-10s %-6s %-8s %-9s %s\n", id, EntryName(entry).c_str(),
                    LevelName(reader->GetModuleLevel(module)).c_str(),
                    reader->GetModuleEnabled(module) != 0 ? "yes" : "no",
                    entry->fileLine != 0 ? "yes" : "no", entry->threadId != 0 ? "yes" : "no");
    }
    return kOk;
}

int RunLevel(const std::vector<std::string>& args) {
    int pid = 0;
    if (args.size() != 3 || !ParsePid(args[0], &pid)) {
        return UsageError("level", "needs a PID, a MODULE (or all) and a LEVEL");
    }
    int level = 0;
    if (!ParseLevel(args[2], &level)) {
        std::fprintf(stderr,
                     "tqlogctl: \"%s\" is not a level (trace, debug, info, warn, error, fatal, "
                     "off, or 0 to 6)\n",
                     args[2].c_str());
        return kNotALevel;
    }
    ITQLOGReader* reader = getTQLOGReader();
    int result = AttachTo(reader, pid);
    if (result != kOk) return result;
    auto value = static_cast<unsigned char>(level);
    if (args[1] == "all") {
        if (!reader->SetAllModulesLevel(value)) return kFailed;
        std::printf("process %d: every module at %s\n", pid, LevelName(level).c_str());
        return kOk;
    }
    unsigned char module = 0;
    if (!FindModule(reader, args[1], &module)) return NoModule(pid, args[1]);
    int before = reader->GetModuleLevel(module);
    if (!reader->SetModuleLevel(module, value)) return NoModule(pid, args[1]);
    std::printf("process %d: module %s at %s (was %s)\n", pid,
                EntryName(reader->GetModuleEntry(module)).c_str(), LevelName(level).c_str(),
                LevelName(before).c_str());
    return kOk;
}

int RunEnable(const std::vector<std::string>& args, const char* command, unsigned char value) {
    int pid = 0;
    if (args.size() != 2 || !ParsePid(args[0], &pid)) {
        return UsageError(command, "needs a PID and a MODULE");
    }
    ITQLOGReader* reader = getTQLOGReader();
    int result = AttachTo(reader, pid);
    if (result != kOk) return result;
    unsigned char module = 0;
    if (!FindModule(reader, args[1], &module) || !reader->SetModuleEnabled(module, value)) {
        return NoModule(pid, args[1]);
    }
    std::printf("process %d: module %s %s\n", pid, EntryName(reader->GetModuleEntry(module)).c_str(),
                value != 0 ? "enabled" : "disabled");
    return kOk;
}

int RunEnableModule(const std::vector<std::string>& args) {
    return RunEnable(args, "enable", 1);
}

int RunDisableModule(const std::vector<std::string>& args) {
    return RunEnable(args, "disable", 0);
}

int RunTail(const std::vector<std::string>& args) {
    bool follow = false;
    std::vector<std::string> rest;
    for (const std::string& arg : args) {
        if (arg == "-f" || arg == "--follow") {
            follow = true;
        } else {
            rest.push_back(arg);
        }
    }
    int pid = 0;
    if (rest.size() != 1 || !ParsePid(rest[0], &pid)) return UsageError("tail", "needs a PID");
    ITQLOGReader* reader = getTQLOGReader();
    int result = AttachTo(reader, pid);
    if (result != kOk) return result;
    if (reader->GetRingSize() == 0) {
        std::fprintf(stderr, "tqlogctl: process %d does not log to the ring; there are no records\n",
                     pid);
        return kOk;
    }

    UseBinaryStandardOutput();
    reader->Rewind();
    ReadResult read = PrintAvailable(reader);
    std::fflush(stdout);
    if (!follow) {
        if (read == ReadResult::kDamaged) {
            std::fprintf(stderr, "tqlogctl: stopped at a damaged or overwritten record\n");
        }
        return kOk;
    }

    std::signal(SIGINT, OnInterrupt);
    std::signal(SIGTERM, OnInterrupt);
    bool retried = false;
    while (g_interrupted == 0) {
        if (read == ReadResult::kDamaged) {
            // A record caught while it is written passes on a second look;
            // one that still fails was overwritten before it was read.
            if (retried) {
                std::fprintf(stderr, "tqlogctl: records were overwritten before they were read; "
                                     "going on with the newest\n");
                reader->SeekToEnd();
                retried = false;
            } else {
                retried = true;
            }
        } else {
            retried = false;
            if (!ProcessAlive(pid)) {
                // The reader keeps the region mapped: the last records are
                // still there.
                PrintAvailable(reader);
                std::fflush(stdout);
                std::fprintf(stderr, "tqlogctl: process %d has ended\n", pid);
                return kOk;
            }
        }
        SleepMs(retried ? 10 : kFollowPollMs);
        read = PrintAvailable(reader);
        std::fflush(stdout);
    }
    return kOk;
}

int RunDump(const std::vector<std::string>& args) {
    int pid = 0;
    if (args.size() != 2 || !ParsePid(args[0], &pid)) return UsageError("dump", "needs a PID and a FILE");
    int result = dumpLog2File(pid, args[1].c_str());
    switch (result) {
    case 0:
        std::printf("process %d: ring appended to %s\n", pid, args[1].c_str());
        return kOk;
    case -3:
        if (CheckRegion(pid) == RegionState::kRefused) {
            std::fprintf(stderr, "tqlogctl: access to the control block of process %d refused\n", pid);
            return kAccessRefused;
        }
        std::fprintf(stderr, "tqlogctl: process %d has no control block\n", pid);
        return kNoControlBlock;
    case -4:
        std::fprintf(stderr, "tqlogctl: cannot open %s for appending\n", args[1].c_str());
        return kFailed;
    default:
        std::fprintf(stderr, "tqlogctl: the dump failed (%d)\n", result);
        return kFailed;
    }
}

// The reader's line for a record: "[LEVEL module MM-DD HH:MM:SS.mmm] text",
// with a line break when the text brings none.
std::string ShortLine(const TQLogRecord& record) {
    std::time_t seconds = static_cast<std::time_t>(record.timeSec);
    std::tm local{};
    if (const std::tm* converted = std::localtime(&seconds)) local = *converted;
    char head[96];
    std::snprintf(head, sizeof(head), "[%-5s %s %02d-%02d %02d:%02d:%02d.%03u] ",
                  LevelName(static_cast<int>(record.level)).c_str(), record.moduleName, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, record.timeMs % 1000u);
    std::string line = head;
    line += record.text;
    if (line.back() != '\n') line += '\n';
    return line;
}

int RunRecord(const std::vector<std::string>& args) {
    RecordOptions options;
    std::vector<std::string> rest;
    for (const std::string& arg : args) {
        if (arg == "-a" || arg == "--append") {
            options.append = true;
        } else {
            rest.push_back(arg);
        }
    }
    if (rest.size() != 2 || !ParsePid(rest[0], &options.processId)) {
        return UsageError("record", "needs a PID and a FILE");
    }
    options.path = rest[1];
    ITQLOGReader* reader = getTQLOGReader();
    int result = AttachTo(reader, options.processId);
    if (result != kOk) return result;
    if (reader->GetRingSize() == 0) {
        std::fprintf(stderr, "tqlogctl: process %d does not log to the ring; there are no records\n",
                     options.processId);
        return kFailed;
    }
    options.format = ShortLine;
    std::signal(SIGINT, OnInterrupt);
    std::signal(SIGTERM, OnInterrupt);
    return RunRecorder(options, &g_interrupted);
}

int RunForward(const std::vector<std::string>& args) {
    ForwardOptions options;
    std::string target;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        bool hasValue = i + 1 < args.size();
        if (arg == "--all") {
            options.all = true;
        } else if (arg == "--from-start") {
            options.fromStart = true;
        } else if (arg == "--to" && hasValue) {
            target = args[++i];
        } else if (arg == "--facility" && hasValue) {
            if (!ParseFacility(args[++i], &options.facility)) {
                return UsageError("forward", "\"" + args[i] + "\" is not a facility (user, daemon, local0 to local7, ...)");
            }
        } else if (arg == "--buffer" && hasValue) {
            const std::string& count = args[++i];
            if (count.empty() || count.size() > 9 || count.find_first_not_of("0123456789") != std::string::npos ||
                std::atoi(count.c_str()) == 0) {
                return UsageError("forward", "--buffer needs a number of messages above 0");
            }
            options.buffer = static_cast<std::size_t>(std::atoi(count.c_str()));
        } else if (!arg.empty() && arg[0] == '-') {
            return UsageError("forward", "does not know \"" + arg + "\"");
        } else {
            int pid = 0;
            if (ParsePid(arg, &pid)) {
                options.processIds.push_back(pid);
            } else {
                options.names.push_back(arg);
            }
        }
    }
    if (options.all ? !options.processIds.empty() : options.processIds.empty() || !options.names.empty()) {
        return UsageError("forward", "needs one or more PIDs, or --all with or without executable NAMEs");
    }
    std::string error;
    if (target.empty()) return UsageError("forward", "needs --to TARGET");
    if (!ParseSyslogTarget(target, &options.target, &error)) return UsageError("forward", error);
    std::signal(SIGINT, OnInterrupt);
    std::signal(SIGTERM, OnInterrupt);
    return RunForwarder(options, &g_interrupted);
}

int RunHelp(const std::vector<std::string>& args);

const Command kCommands[] = {
    {"list", "list",
     "Lists the running processes that publish a control block: process id, executable\n"
     "name, sink (\"ring\" and its size in bytes, or \"text\" for the console, debugger\n"
     "and file sinks) and number of modules.\n",
     RunList},
    {"modules", "modules PID",
     "Lists the modules of a process: id, name, level, and whether the module is\n"
     "enabled and its records carry the source file and line and the thread id.\n",
     RunModules},
    {"level", "level PID MODULE|all LEVEL",
     "Sets the threshold of one module (by name or id), or of every module with \"all\".\n"
     "LEVEL is trace, debug, info, warn, error, fatal, off (silences), or 0 to 6.\n",
     RunLevel},
    {"enable", "enable PID MODULE", "Lets a module (by name or id) produce records again.\n",
     RunEnableModule},
    {"disable", "disable PID MODULE", "Stops a module (by name or id) from producing records.\n",
     RunDisableModule},
    {"tail", "tail PID [-f]",
     "Prints the records kept in the process's ring, oldest first. With -f it goes on\n"
     "printing new records until interrupted or until the process ends.\n",
     RunTail},
    {"dump", "dump PID FILE",
     "Appends every record kept in the process's ring to FILE as text lines; a missing\n"
     "last directory of FILE is created.\n",
     RunDump},
    {"record", "record PID FILE [-a]",
     "Flight recorder: writes every record kept in the process's ring to FILE, then\n"
     "appends each new record as it arrives, one whole line at a time, until the\n"
     "process ends (normally or by a crash: its last records are in FILE then) or the\n"
     "recorder is interrupted. FILE is emptied first unless -a (--append) is given.\n"
     "Records overwritten before they could be read are counted on standard error.\n",
     RunRecord},
    {"forward", "forward PID...|--all [NAME...] --to TARGET [--facility F] [--buffer N] [--from-start]",
     "Sends each new record of the processes as an RFC 5424 syslog message to TARGET:\n"
     "udp://HOST[:PORT], tcp://HOST[:PORT] (octet-counted frames) or unix:PATH (a\n"
     "datagram socket such as /dev/log); the port is 514 when left out. --all follows\n"
     "every process that publishes a ring (with NAMEs, those whose executable has one\n"
     "of these names), those that start later included, and ends only when interrupted.\n"
     "Without --all it ends when the processes have ended. FACILITY is user (the\n"
     "default), daemon, local0 to local7 or 0 to 23. While the target cannot take\n"
     "messages, up to N (10000) are kept and the oldest beyond that dropped;\n"
     "--from-start also sends the records the rings keep from before. Dropped and\n"
     "overwritten records are counted on standard error.\n"
     "Not available on Windows.\n",
     RunForward},
    {"help", "help [COMMAND]", "Shows the commands, or the help of one command.\n", RunHelp},
};

const Command* FindCommand(const std::string& name) {
    for (const Command& command : kCommands) {
        if (name == command.name) return &command;
    }
    return nullptr;
}

void PrintOverview(std::FILE* out) {
    std::fprintf(out, "Usage: tqlogctl COMMAND [ARGS]\n\nCommands:\n");
    for (const Command& command : kCommands) std::fprintf(out, "  %s\n", command.synopsis);
    std::fprintf(out, "\n'tqlogctl COMMAND --help' describes a command.\n%s", kExitCodes);
}

void PrintCommandHelp(const Command& command) {
    std::printf("Usage: tqlogctl %s\n\n%s\n%s", command.synopsis, command.help, kExitCodes);
}

int RunHelp(const std::vector<std::string>& args) {
    if (args.empty()) {
        PrintOverview(stdout);
        return kOk;
    }
    const Command* command = args.size() == 1 ? FindCommand(args[0]) : nullptr;
    if (command == nullptr) return UsageError("help", "knows no command \"" + args[0] + "\"");
    PrintCommandHelp(*command);
    return kOk;
}

int UsageError(const char* command, const std::string& text) {
    std::fprintf(stderr, "tqlogctl %s: %s\n", command, text.c_str());
    const Command* found = FindCommand(command);
    if (found != nullptr) std::fprintf(stderr, "Usage: tqlogctl %s\n", found->synopsis);
    return kUsage;
}

bool IsHelpFlag(const std::string& arg) {
    return arg == "--help" || arg == "-h";
}

}  // namespace

int Main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) {
        PrintOverview(stderr);
        return kUsage;
    }
    if (IsHelpFlag(args[0])) {
        PrintOverview(stdout);
        return kOk;
    }
    const Command* command = FindCommand(args[0]);
    if (command == nullptr) {
        std::fprintf(stderr, "tqlogctl: unknown command \"%s\"\n\n", args[0].c_str());
        PrintOverview(stderr);
        return kUsage;
    }
    args.erase(args.begin());
    for (const std::string& arg : args) {
        if (IsHelpFlag(arg)) {
            PrintCommandHelp(*command);
            return kOk;
        }
    }
    return command->run(args);
}

}  // namespace tqlogctl

int main(int argc, char** argv) {
    return tqlogctl::Main(argc, argv);
}

/*
 * Defines the subcommands that show and change the logging settings of running processes, and
 * carries them out. Each Add function ties command-line words to fields of the
 * ModuleCommandOptions it is given; CLI11 fills them while parsing, and the matching Run function
 * reads them afterwards. The listing moves one reader from process to process, while the other
 * commands settle on a single process, attach to it and then read or write its module table. Run
 * functions return the exit code, with results on standard output and the failures worded here on
 * standard error.
 */
#include "module_commands.h"

#include <cstdint>
#include <cstdio>
#include <string>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "ctl_platform.h"
#include "escape.h"
#include "exit_codes.h"
#include "help_format.h"
#include "levels.h"
#include "local_time.h"
#include "module_lookup.h"
#include "process_select.h"
#include "record_filter.h"
#include "platform/mapping_probe.h"
#include "shm/region_lookup.h"

namespace tqlogctl {

namespace {

using Json = nlohmann::ordered_json;

// An indent of -1 keeps the object on one line, which the one-object-a-line format depends on.
// Names come from other processes and may hold invalid UTF-8; the replace handler substitutes
// U+FFFD where the default handler would throw.
std::string JsonText(const Json& object) {
    return object.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// 1044968 -> "1020 KiB", 20967912 -> "20.0 MiB".
std::string SizeText(int bytes) {
    char text[32];
    // The switch is at exactly 1048576 bytes, which gives "1.0 MiB"; one byte less gives "1023
    // KiB", since the integer division drops the remainder. Anything under 1024 bytes shows as "0
    // KiB".
    if (bytes >= 1024 * 1024) {
        std::snprintf(text, sizeof(text), "%.1f MiB", bytes / (1024.0 * 1024.0));
    } else {
        std::snprintf(text, sizeof(text), "%d KiB", bytes / 1024);
    }
    return text;
}

// CLI11 keeps a reference to options->output and writes to it during parsing, so the options must
// outlive the app. The value is not checked here but by ParseTableFormat when the command runs.
void AddOutputOption(CLI::App* command, ModuleCommandOptions* options) {
    command->add_option("-o,--output", options->output, "short (a table, the default) or json (an object a line)")
        ->type_name("FORMAT");
}

// The empty type name keeps CLI11 from printing its own type label beside the argument in the
// help.
void AddProcessOption(CLI::App* command, ModuleCommandOptions* options) {
    command->add_option("PROCESS", options->process, "A process id, or the executable name of one publishing process")
        ->type_name("")->required();
}

void AddModuleOption(CLI::App* command, ModuleCommandOptions* options) {
    command->add_option("MODULE", options->module, "A module's name (any case) or id, or all")->type_name("")->required();
}

// The comparison is case-sensitive, so "JSON" is refused. On failure *json is left as it was and
// the message is already printed, so a caller just returns its exit code.
bool ParseTableFormat(const std::string& text, bool* json) {
    if (text != "short" && text != "json") {
        std::fprintf(stderr, "tqlogctl: \"%s\" is not an output format of this command (short, json)\n",
                     EscapeName(text).c_str());
        return false;
    }
    *json = text == "json";
    return true;
}

// Attaching is tried only after the process has been resolved, and the first code other than kOk
// is passed on. The resolved id is also handed back, because the callers name it in their
// messages.
int Attach(const ModuleCommandOptions& options, int* pid, ITQLOGReader** reader) {
    int code = ResolveProcess(options.process, pid);
    return code != kOk ? code : AttachProcess(*pid, reader);
}

// A change that the attached reader refused for a module that exists: the
// control block may be open to this user for reading only (its host shares
// it with a group), else it went away meanwhile.
int ReportRefusedChange(int pid) {
    // A process can have several object names for its region, so the answers are gathered over all
    // of them. Each probe result sets at most one flag.
    bool writable = false;
    bool refused = false;
    for (const std::string& name : tqlog::RegionObjectNamesOf(static_cast<std::uint32_t>(pid))) {
        const tqlog::platform::MappingPresence presence = tqlog::platform::ProbeMapping(name.c_str()).presence;
        writable = writable || presence == tqlog::platform::MappingPresence::kPresent;
        refused = refused || presence == tqlog::platform::MappingPresence::kRefused;
    }
    // A single name that opens outweighs any refusals: with one name refused and another present,
    // the cause is not access rights and the general failure below is reported. The same happens
    // when no name is found at all.
    if (refused && !writable) {
        std::fprintf(stderr,
                     "tqlogctl: process %d: changes refused: its control block is open to you for reading only "
                     "(its owner and root may change it, and its access group when the host's configuration "
                     "says access_group=GROUP:rw)\n",
                     pid);
        return kAccessRefused;
    }
    std::fprintf(stderr, "tqlogctl: process %d: its control block could not be changed\n", pid);
    return kFailed;
}

}  // namespace

CLI::App* AddListCommand(CLI::App* app, ModuleCommandOptions* options) {
    CLI::App* list = app->add_subcommand("list", "List the processes that publish a control block");
    list->footer(WrapText("Shows each running process that publishes a control block: PID, executable NAME, USER, "
                          "STARTED (when its control block was written), SINK (ring and its size, or text for the "
                          "console, debugger and file sinks) and the number of MODULES.",
                          80));
    AddOutputOption(list, options);
    return list;
}

CLI::App* AddModulesCommand(CLI::App* app, ModuleCommandOptions* options) {
    CLI::App* modules = app->add_subcommand("modules", "List the modules of a process");
    modules->footer(WrapText("Shows each module's id, name, level, and whether it is enabled and its records carry "
                             "the source file and line and the thread id.",
                             80));
    AddProcessOption(modules, options);
    AddOutputOption(modules, options);
    return modules;
}

CLI::App* AddLevelCommand(CLI::App* app, ModuleCommandOptions* options) {
    CLI::App* level = app->add_subcommand("level", "Set the level of a module, or of all");
    AddProcessOption(level, options);
    AddModuleOption(level, options);
    level->add_option("LEVEL", options->level, "trace, debug, info, warn, error, fatal, off (silences), or 0 to 6")
        ->type_name("")->required();
    return level;
}

CLI::App* AddEnableCommand(CLI::App* app, const char* name, ModuleCommandOptions* options) {
    // The name is turned into a std::string because == on two char pointers would compare
    // addresses. Any name other than "enable" gets the help text for disabling.
    bool enable = std::string(name) == "enable";
    CLI::App* command = app->add_subcommand(
        name, enable ? "Let a module, or all, produce records again" : "Stop a module, or all, from producing records");
    AddProcessOption(command, options);
    AddModuleOption(command, options);
    return command;
}

int RunList(const ModuleCommandOptions& options) {
    bool json = false;
    // The format is checked before anything is printed, so a usage error leaves standard output
    // empty.
    if (!ParseTableFormat(options.output, &json)) return kUsage;
    ITQLOGReader* reader = getTQLOGReader();
    if (!json) {
        // These column widths are repeated in both row formats below; change all three together or
        // the table no longer lines up.
        std::printf("%-8s %-20s %-10s %-19s %-14s %s\n", "PID", "NAME", "USER", "STARTED", "SINK", "MODULES");
    }
    for (int pid : FindPublishingProcesses()) {
        std::string name = ExecutableName(pid);
        std::string user = ProcessUser(pid);
        // Zeroed anew for each process, so that one that cannot be attached does not show the
        // values of the process before it.
        TQLogRegionInfo info{};
        // The order matters: the info call takes no process id and so depends on the Attach before
        // it, and the null test must precede both. A failure at any step turns the row into one
        // with a reason.
        bool attached = reader != nullptr && reader->Attach(pid) && getTQLOGReaderInfo(&info) == 0;
        std::string state = attached ? "" : WhyNotAttached(pid).words;
        std::string sink = info.ringSize > 0 ? "ring" : "text";
        if (json) {
            Json object;
            object["pid"] = pid;
            object["name"] = name;
            object["user"] = user;
            // An object carries either the four control block fields or "error", so a consumer can
            // tell the cases apart by which keys are present.
            if (attached) {
                object["started"] = IsoTime(info.startTime, 0);
                object["sink"] = sink;
                object["ring_size"] = info.ringSize;
                object["modules"] = info.moduleCount;
            } else {
                object["error"] = state;
            }
            std::printf("%s\n", JsonText(object).c_str());
            continue;
        }
        std::string shownName = name.empty() ? "?" : EscapeName(name);
        std::string shownUser = user.empty() ? "?" : EscapeName(user);
        // The reason takes the place of the sink, in parentheses, and dashes fill the columns
        // whose values are unknown.
        if (!attached) {
            std::printf("%-8d %-20s %-10s %-19s %-14s %s\n", pid, shownName.c_str(), shownUser.c_str(), "-",
                        ("(" + state + ")").c_str(), "-");
            continue;
        }
        // Only the table joins the size to the word, as in "ring 1020 KiB"; JSON has it as a
        // number of its own in ring_size.
        if (info.ringSize > 0) sink += " " + SizeText(info.ringSize);
        std::printf("%-8d %-20s %-10s %-19s %-14s %d\n", pid, shownName.c_str(), shownUser.c_str(),
                    DateTimeText(info.startTime).c_str(), sink.c_str(), info.moduleCount);
    }
    // Processes that could not be attached are part of the listing, not a failure of it, and so is
    // an empty list.
    return kOk;
}

int RunModules(const ModuleCommandOptions& options) {
    int pid = 0;
    ITQLOGReader* reader = nullptr;
    int code = Attach(options, &pid, &reader);
    if (code != kOk) return code;
    bool json = false;
    if (!ParseTableFormat(options.output, &json)) return kUsage;
    if (!json) {
        std::printf("%-4s %-10s %-6s %-8s %-9s %s\n", "ID", "NAME", "LEVEL", "ENABLED", "FILELINE", "THREADID");
    }
    std::vector<std::string> names = ModuleNames(reader);
    // A module's id is its position in the list of names, which is why the index is both printed
    // as the id and passed to the reader.
    for (std::size_t id = 0; id < names.size(); ++id) {
        auto module = static_cast<unsigned char>(id);
        const ModuleEntry* entry = reader->GetModuleEntry(module);
        bool enabled = reader->GetModuleEnabled(module) != 0;
        int level = reader->GetModuleLevel(module);
        if (json) {
            Json object;
            object["id"] = id;
            object["name"] = names[id];
            object["level"] = LevelName(level);
            object["enabled"] = enabled;
            object["fileline"] = entry->fileLine != 0;
            object["threadid"] = entry->threadId != 0;
            std::printf("%s\n", JsonText(object).c_str());
            continue;
        }
        std::printf("%-4zu %-10s %-6s %-8s %-9s %s\n", id, EscapeName(names[id]).c_str(), LevelName(level).c_str(),
                    enabled ? "yes" : "no", entry->fileLine != 0 ? "yes" : "no", entry->threadId != 0 ? "yes" : "no");
    }
    return kOk;
}

int RunLevel(const ModuleCommandOptions& options) {
    int level = 0;
    // The level is parsed before the process is looked up, so a mistyped level is reported without
    // attaching to anything.
    if (!ParseLevel(options.level, &level)) {
        std::fprintf(stderr,
                     "tqlogctl: \"%s\" is not a level (trace, debug, info, warn, error, fatal, off, or 0 to 6)\n",
                     EscapeName(options.level).c_str());
        return kNotALevel;
    }
    int pid = 0;
    ITQLOGReader* reader = nullptr;
    int code = Attach(options, &pid, &reader);
    if (code != kOk) return code;
    auto value = static_cast<unsigned char>(level);
    // Tested before the lookup by name and in any case, so "ALL" works too, and a module that was
    // itself called "all" could be reached only by its id.
    if (LowerCase(options.module) == "all") {
        if (!reader->SetAllModulesLevel(value)) return ReportRefusedChange(pid);
        std::printf("process %d: every module at %s\n", pid, LevelName(level).c_str());
        return kOk;
    }
    unsigned char module = 0;
    // An unknown module is settled here, so a refusal further down concerns a module that exists,
    // as ReportRefusedChange assumes.
    if (!FindModule(reader, options.module, &module)) return ReportUnknownModule(reader, pid, options.module);
    // Read before the change; afterwards the old level shown in "(was ...)" would be gone.
    int before = reader->GetModuleLevel(module);
    if (!reader->SetModuleLevel(module, value)) return ReportRefusedChange(pid);
    // The name is taken from the table, so the message shows the module's own spelling even when
    // the user gave an id or another case.
    std::printf("process %d: module %s at %s (was %s)\n", pid, EscapeName(ModuleNames(reader)[module]).c_str(),
                LevelName(level).c_str(), LevelName(before).c_str());
    return kOk;
}

int RunEnable(const ModuleCommandOptions& options, bool enable) {
    int pid = 0;
    ITQLOGReader* reader = nullptr;
    int code = Attach(options, &pid, &reader);
    if (code != kOk) return code;
    auto value = static_cast<unsigned char>(enable ? 1 : 0);
    const char* done = enable ? "enabled" : "disabled";
    std::vector<std::string> names = ModuleNames(reader);
    if (LowerCase(options.module) == "all") {
        // Modules are switched one by one. The first refusal ends the loop, and those with lower
        // ids keep the new value.
        for (std::size_t id = 0; id < names.size(); ++id) {
            if (!reader->SetModuleEnabled(static_cast<unsigned char>(id), value)) return ReportRefusedChange(pid);
        }
        std::printf("process %d: every module %s\n", pid, done);
        return kOk;
    }
    unsigned char module = 0;
    if (!FindModule(reader, options.module, &module)) return ReportUnknownModule(reader, pid, options.module);
    if (!reader->SetModuleEnabled(module, value)) return ReportRefusedChange(pid);
    std::printf("process %d: module %s %s\n", pid, EscapeName(names[module]).c_str(), done);
    return kOk;
}

}  // namespace tqlogctl

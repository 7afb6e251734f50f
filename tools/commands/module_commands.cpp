// list, modules, level, enable and disable: the control blocks of running
// processes and their module tables.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "commands/command.h"
#include "commands/help_format.h"
#include "commands/module_lookup.h"
#include "platform/mapping_probe.h"
#include "platform/process_info.h"
#include "records/escape.h"
#include "records/levels.h"
#include "records/local_time.h"
#include "records/process_select.h"
#include "records/record_filter.h"
#include "shm/region_lookup.h"

namespace tqlogctl {

namespace {

using Json = nlohmann::ordered_json;

std::string JsonText(const Json& object) {
    return object.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// 1044968 -> "1020 KiB", 20967912 -> "20.0 MiB".
std::string SizeText(std::uint64_t bytes) {
    char text[32];
    // The unit changes at exactly 1 MiB: 1048576 gives "1.0 MiB", while 1048575 is still cut to
    // "1023 KiB". Kibibytes are rounded down, so anything under 1024 bytes shows as "0 KiB".
    if (bytes >= std::uint64_t{1024} * 1024) {
        std::snprintf(text, sizeof(text), "%.1f MiB", static_cast<double>(bytes) / (1024.0 * 1024.0));
    } else {
        // The value is below 1 MiB here, so the quotient is at most 1023 and the narrowing to
        // unsigned loses nothing.
        std::snprintf(text, sizeof(text), "%u KiB", static_cast<unsigned>(bytes / 1024));
    }
    return text;
}

// CLI11 writes the parsed text through this pointer, so the string has to outlive the parsing; the
// commands pass a member. Without the option the string keeps its initial "short". The word itself
// is judged later by ParseTableFormat.
void AddOutputOption(CLI::App* command, std::string* output) {
    command->add_option("-o,--output", *output, "short (a table, the default) or json (an object a line)")
        ->type_name("FORMAT");
}

// Only takes the text down. Whether it is "all", a name or an id is decided in Run, since that
// needs the module table of the attached process.
void AddModuleOption(CLI::App* command, std::string* module) {
    command->add_option("MODULE", *module, "A module's name (any case) or id, or all")->type_name("")->required();
}

// The two words are matched exactly, in lower case. On failure the message is already printed and
// *json is left alone, so the caller only has to return kUsage.
bool ParseTableFormat(const std::string& text, bool* json) {
    if (text != "short" && text != "json") {
        std::fprintf(stderr, "tqlogctl: \"%s\" is not an output format of this command (short, json)\n",
                     EscapeName(text).c_str());
        return false;
    }
    *json = text == "json";
    return true;
}

// A change that the attached reader refused for a module that exists: the
// control block may be open to this user for reading only (its host shares
// it with a group), else it went away meanwhile.
int ReportRefusedChange(int pid) {
    // Looks at every object name the process may have. One object found present outweighs any
    // refusal, so the access message appears only when at least one name was refused and none was
    // present; no object at all gives the general failure.
    bool writable = false;
    bool refused = false;
    for (const std::string& name : tqlog::RegionObjectNamesOf(static_cast<std::uint32_t>(pid))) {
        const tqlog::platform::MappingPresence presence = tqlog::platform::ProbeMapping(name.c_str()).presence;
        writable = writable || presence == tqlog::platform::MappingPresence::kPresent;
        refused = refused || presence == tqlog::platform::MappingPresence::kRefused;
    }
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

// Prints one line for each publishing process or, with --ended, for each process that left a ring
// behind. It attaches to them itself, one after the other, and does not use the command context. A
// process it cannot attach to still gets its line, and the exit code stays kOk.
class ListCommand : public Command {
public:
    void Declare(CLI::App* command, CommandContext*) override {
        command->footer(WrapText("Shows each running process that publishes a control block: PID, executable NAME, "
                                 "USER, STARTED (when its control block was written), SINK (ring and its size, or "
                                 "text for the console, debugger and file sinks) and the number of MODULES.",
                                 80));
        AddOutputOption(command, &output_);
        command->add_flag("--ended", ended_,
                          "Show instead the rings of processes that ended without closing them (crashed, killed; "
                          "Linux): PID, USER (the owner), ENDED (the time of its last record), SIZE (memory it "
                          "takes) and OBJECT. tail and dump read them by PID until they are reclaimed by age and "
                          "total size (ended_ring_max_age, ended_rings_max_size in the configuration file) or the "
                          "pid logs again. Yours, or every user's for root.");
    }

    int Check() override { return ParseTableFormat(output_, &json_) ? kOk : kUsage; }

    int Run(CommandContext&) override {
        // One Ring serves for all processes: each Attach in the loops below moves it to the next
        // pid. It may be null, and then the processes are still listed, as not attached.
        std::unique_ptr<Ring> ring = Ring::Create();
        if (ended_) return ListEnded(ring.get());
        if (!json_) {
            std::printf("%-8s %-20s %-10s %-19s %-14s %s\n", "PID", "NAME", "USER", "STARTED", "SINK", "MODULES");
        }
        for (int pid : FindPublishingProcesses()) {
            std::string name = ExecutableName(pid);
            std::string user = ProcessUser(pid);
            // Zeroed for each process, so that a failed attach cannot show the figures of the
            // process before it.
            TQLogRegionInfo info{};
            // The order matters: Info describes the attached process, so it is asked only after
            // Attach succeeded.
            bool attached = ring != nullptr && ring->Attach(pid) && ring->Info(&info);
            std::string state = attached ? "" : WhyNotAttached(pid).words;
            // A ring size of 0 marks a process whose records go to a text sink. When the attach
            // failed the size is 0 as well, but the word is then not printed.
            std::string sink = info.ringSize > 0 ? "ring" : "text";
            if (json_) {
                Json object;
                object["pid"] = pid;
                object["name"] = name;
                object["user"] = user;
                // A JSON object carries either the four fields read from the control block or
                // "error", so a script can tell the cases apart by the key.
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
            // The table needs something in every column, hence "?" for an unknown name or user;
            // the JSON above keeps the empty string. Names are escaped for the table only, as the
            // JSON writer does its own escaping.
            std::string shownName = name.empty() ? "?" : EscapeName(name);
            std::string shownUser = user.empty() ? "?" : EscapeName(user);
            if (!attached) {
                std::printf("%-8d %-20s %-10s %-19s %-14s %s\n", pid, shownName.c_str(), shownUser.c_str(), "-",
                            ("(" + state + ")").c_str(), "-");
                continue;
            }
            // Added for the table only, for example "ring 20.0 MiB", which still fits the column
            // of 14; JSON gives the bytes in ring_size.
            if (info.ringSize > 0) sink += " " + SizeText(info.ringSize);
            std::printf("%-8d %-20s %-10s %-19s %-14s %d\n", pid, shownName.c_str(), shownUser.c_str(),
                        DateTimeText(info.startTime).c_str(), sink.c_str(), info.moduleCount);
        }
        return kOk;
    }

private:
    // One line for each process that left an ended ring (the first of its
    // objects when it left several: the one that tail and dump read).
    int ListEnded(Ring* ring) {
        // The ring may be null, as Run passes on what Create gave; the lines then lack their end
        // time.
        if (!json_) std::printf("%-8s %-10s %-19s %-10s %s\n", "PID", "USER", "ENDED", "SIZE", "OBJECT");
        std::uint32_t previous = 0;
        for (const tqlog::EndedRegion& region : tqlog::EndedRegions()) {
            // Compares with the region just before, so a process gets a single line as long as its
            // objects follow each other in the list. The start value 0 also passes over a region
            // with process id 0.
            if (region.processId == previous) continue;
            previous = region.processId;
            const int pid = static_cast<int>(region.processId);
            std::int64_t last = 0;
            // Reads the whole ring to find its last record, so the time this takes grows with the
            // records kept.
            const bool attached = ring != nullptr && ring->Attach(pid) && LastRecordTime(ring, &last);
            const std::string user = UserNamed(region.owner);
            if (json_) {
                Json object;
                object["pid"] = pid;
                object["user"] = user;
                // The key is left out when the ring could not be read, where the table shows "-".
                if (attached) object["ended"] = IsoTime(last, 0);
                object["size"] = region.bytes;
                object["object"] = region.objectName;
                std::printf("%s\n", JsonText(object).c_str());
                continue;
            }
            std::printf("%-8d %-10s %-19s %-10s %s\n", pid, EscapeName(user).c_str(),
                        attached ? DateTimeText(last).c_str() : "-", SizeText(region.bytes).c_str(),
                        EscapeName(region.objectName).c_str());
        }
        return kOk;
    }

    // The time of the newest record, or of the control block when the ring
    // holds none. False when the ring cannot be read.
    static bool LastRecordTime(Ring* ring, std::int64_t* seconds) {
        TQLogRegionInfo info{};
        if (!ring->Info(&info)) return false;
        *seconds = info.startTime;
        // Read goes forward only from the current place, so the newest record is found by starting
        // at the oldest and overwriting the time until Read returns something other than 1. An
        // empty ring keeps the start time set above.
        ring->Reader()->Rewind();
        TQLogRecord record{};
        while (ring->Read(&record) == 1) *seconds = record.timeSec;
        return true;
    }

    // Filled by CLI11 during parsing; Check turns it into json_, which Run relies on.
    std::string output_ = "short";
    bool json_ = false;
    bool ended_ = false;
};

// Prints the module table of the process that the context's ring is attached to, one line for each
// id.
class ModulesCommand : public Command {
public:
    void Declare(CLI::App* command, CommandContext*) override {
        command->footer(WrapText("Shows each module's id, name, level, and whether it is enabled and its records "
                                 "carry the source file and line and the thread id.",
                                 80));
        AddOutputOption(command, &output_);
    }

    // The format is judged after the process, as the table attaches first.
    int Run(CommandContext& context) override {
        bool json = false;
        if (!ParseTableFormat(output_, &json)) return kUsage;
        // The context must hold an attached ring by now: it is used without a test, unlike in list
        // and level, which open their own.
        Ring& ring = *context.ring;
        ITQLOGReader* reader = ring.Reader();
        if (!json) {
            std::printf("%-4s %-10s %-6s %-8s %-9s %s\n", "ID", "NAME", "LEVEL", "ENABLED", "FILELINE", "THREADID");
        }
        // The position in this list is the module id. ModuleNames puts an empty string where it
        // finds no entry instead of leaving it out, so the later ids do not shift.
        std::vector<std::string> names = ModuleNames(ring);
        for (std::size_t id = 0; id < names.size(); ++id) {
            auto module = static_cast<unsigned char>(id);
            const ModuleEntry* entry = reader->GetModuleEntry(module);
            // The level and the enabled state come through the reader's own calls, the file-line
            // and thread-id flags from the entry itself.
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
            std::printf("%-4zu %-10s %-6s %-8s %-9s %s\n", id, EscapeName(names[id]).c_str(),
                        LevelName(level).c_str(), enabled ? "yes" : "no", entry->fileLine != 0 ? "yes" : "no",
                        entry->threadId != 0 ? "yes" : "no");
        }
        return kOk;
    }

private:
    std::string output_ = "short";
};

// Resolves its PROCESS itself (it is in the table without a requirement):
// with --all-instances a name stands for every publishing process of it.
class LevelCommand : public Command {
public:
    void Declare(CLI::App* command, CommandContext*) override {
        command->add_option("PROCESS", process_,
                            "A process id, or the executable name of one publishing process (of every one with "
                            "--all-instances)")
            ->type_name("")
            ->required();
        AddModuleOption(command, &module_);
        command->add_option("LEVEL", levelText_, "trace, debug, info, warn, error, fatal, off (silences), or 0 to 6")
            ->type_name("")
            ->required();
        command->add_flag("--all-instances", allInstances_,
                          "When PROCESS is a name, set the level in every process of that name");
    }

    // Turns the text into level_ before any process is opened, so a mistyped level changes
    // nothing, not even in the first of several instances.
    int Check() override {
        if (ParseLevel(levelText_, &level_)) return kOk;
        std::fprintf(stderr,
                     "tqlogctl: \"%s\" is not a level (trace, debug, info, warn, error, fatal, off, or 0 to 6)\n",
                     EscapeName(levelText_).c_str());
        return kNotALevel;
    }

    int Run(CommandContext&) override {
        int pid = 0;
        std::vector<int> instances;
        // A number counts as a process id even with --all-instances, so "--all-instances 4711"
        // takes the single-process path below. A name that no process has leaves the list empty
        // and goes the same way, which gives it the usual error of OpenProcess.
        if (allInstances_ && !ParsePid(process_, &pid)) instances = ProcessesNamed(process_);
        if (instances.empty()) {
            // A pid, or a name of one process (or of none: OpenProcess says so).
            std::unique_ptr<Ring> ring;
            int code = OpenProcess(process_, Needs::kControlBlock, &ring);
            // Adds a hint only when the name was ambiguous: OpenProcess returned a usage error,
            // the text is no pid, and more than one process has the name. The printed command
            // repeats the user's own arguments, with --all-instances added.
            if (code == kUsage && !ParsePid(process_, &pid) && ProcessesNamed(process_).size() > 1) {
                std::fprintf(stderr, "tqlogctl: or set it in every one: tqlogctl level --all-instances %s %s %s\n",
                             EscapeName(process_).c_str(), EscapeName(module_).c_str(),
                             EscapeName(levelText_).c_str());
            }
            return code == kOk ? SetLevel(*ring) : code;
        }
        // Each instance is tried; the exit code is that of the first that
        // failed (one may have ended meanwhile, or lack the module).
        int result = kOk;
        for (int instance : instances) {
            // A fresh ring for each instance, released at the end of its turn, so only one process
            // is attached at a time.
            std::unique_ptr<Ring> ring;
            int code = OpenProcessId(instance, Needs::kControlBlock, &ring);
            if (code == kOk) code = SetLevel(*ring);
            // Keeps the first failure and still goes on: if the second of three instances fails
            // with kNoModule and the third with kAccessRefused, the second is reported as
            // kNoModule and the others were tried all the same.
            if (result == kOk) result = code;
        }
        return result;
    }

private:
    // Sets the level in one attached process and prints what changed. Both paths of Run end here,
    // so level_ must have been filled by Check.
    int SetLevel(Ring& ring) const {
        ITQLOGReader* reader = ring.Reader();
        const int pid = ring.Origin().pid;
        auto value = static_cast<unsigned char>(level_);
        // Tested before any lookup and in any case, so a module that is itself called "all" can be
        // reached only by its id.
        if (LowerCase(module_) == "all") {
            if (!reader->SetAllModulesLevel(value)) return ReportRefusedChange(pid);
            std::printf("process %d: every module at %s\n", pid, LevelName(level_).c_str());
            return kOk;
        }
        unsigned char module = 0;
        if (!FindModule(ring, module_, &module)) return ReportUnknownModule(ring, module_);
        // Has to be read before the change, since the message names the old level too.
        int before = reader->GetModuleLevel(module);
        if (!reader->SetModuleLevel(module, value)) return ReportRefusedChange(pid);
        // Shows the name as the table has it, not as it was typed: someone who gave an id or
        // another case sees which module was meant.
        std::printf("process %d: module %s at %s (was %s)\n", pid, EscapeName(ModuleNames(ring)[module]).c_str(),
                    LevelName(level_).c_str(), LevelName(before).c_str());
        return kOk;
    }

    std::string process_;
    std::string module_;
    std::string levelText_;
    // Set by ParseLevel in Check; the 0 stands only until then.
    int level_ = 0;
    bool allInstances_ = false;
};

// Serves both enable and disable: the flag given at construction picks the value written and the
// word in the messages.
class EnableCommand : public Command {
public:
    // Explicit, so that a plain bool never turns into a command by itself.
    explicit EnableCommand(bool enable) : enable_(enable) {}

    void Declare(CLI::App* command, CommandContext*) override { AddModuleOption(command, &module_); }

    int Run(CommandContext& context) override {
        Ring& ring = *context.ring;
        ITQLOGReader* reader = ring.Reader();
        const int pid = ring.Origin().pid;
        auto value = static_cast<unsigned char>(enable_ ? 1 : 0);
        const char* done = enable_ ? "enabled" : "disabled";
        // Read once and used twice: its size gives the ids to go through for "all", and its text
        // gives the stored spelling for the message about a single module.
        std::vector<std::string> names = ModuleNames(ring);
        if (LowerCase(module_) == "all") {
            // Sets the modules one by one in id order and stops at the first refusal, so the
            // closing message appears only when each of them took the value.
            for (std::size_t id = 0; id < names.size(); ++id) {
                if (!reader->SetModuleEnabled(static_cast<unsigned char>(id), value)) return ReportRefusedChange(pid);
            }
            std::printf("process %d: every module %s\n", pid, done);
            return kOk;
        }
        unsigned char module = 0;
        if (!FindModule(ring, module_, &module)) return ReportUnknownModule(ring, module_);
        if (!reader->SetModuleEnabled(module, value)) return ReportRefusedChange(pid);
        std::printf("process %d: module %s %s\n", pid, EscapeName(names[module]).c_str(), done);
        return kOk;
    }

private:
    // Has no default: the constructor must say which of the two commands this is.
    bool enable_;
    std::string module_;
};

}  // namespace

std::unique_ptr<Command> MakeListCommand() {
    return std::make_unique<ListCommand>();
}

std::unique_ptr<Command> MakeModulesCommand() {
    return std::make_unique<ModulesCommand>();
}

std::unique_ptr<Command> MakeLevelCommand() {
    return std::make_unique<LevelCommand>();
}

// Differs from MakeDisableCommand only in the flag it passes; a change to EnableCommand affects
// both commands.
std::unique_ptr<Command> MakeEnableCommand() {
    return std::make_unique<EnableCommand>(true);
}

std::unique_ptr<Command> MakeDisableCommand() {
    return std::make_unique<EnableCommand>(false);
}

}  // namespace tqlogctl

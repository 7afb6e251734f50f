// The command table and the parse: every command declared from the table,
// the one chosen prepared as its flags say (resolve the process, attach,
// require a ring, name the executable) and run; parse errors become the
// tool's exit codes.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "commands/command.h"
#include "commands/help_format.h"
#include "records/process_select.h"

#ifndef TQLOGCTL_VERSION
#define TQLOGCTL_VERSION "unknown"
#endif

namespace tqlogctl {

// The order here is the order in which Main declares the commands, and so the order in which
// DetailedCommands prints them. The third field decides what Main adds on its own: kNeedsProcess
// and kNeedsRing give a command the PROCESS argument and an opened process, while a kNoRequirement
// command has to declare and open what it needs itself.
const CommandSpec kCommands[] = {
    {"list", "List the processes that publish a control block", kNoRequirement, MakeListCommand},
    {"modules", "List the modules of a process", kNeedsProcess, MakeModulesCommand},
    {"level", "Set the level of a module, or of all", kNoRequirement, MakeLevelCommand},
    {"enable", "Let a module, or all, produce records again", kNeedsProcess, MakeEnableCommand},
    {"disable", "Stop a module, or all, from producing records", kNeedsProcess, MakeDisableCommand},
    {"tail", "Print the last records of processes' rings, merged, and follow them", kNoRequirement, MakeTailCommand},
    {"dump", "Write every kept record of processes' rings to a file", kNoRequirement, MakeDumpCommand},
    {"record", "Flight recorder: keep a process's records in a file until it ends", kNeedsRing, MakeRecordCommand},
    {"forward", "Send the records of processes to syslog (RFC 5424)", kNoRequirement, MakeForwardCommand},
    {"serve", "Serve a live web console of every process", kNoRequirement, MakeServeCommand},
    {"config", "Check or show the library's configuration", kNoRequirement, MakeConfigCommand},
};
const std::size_t kCommandCount = sizeof(kCommands) / sizeof(kCommands[0]);

namespace {

constexpr const char kProcessHelp[] = "A process id, or the executable name of one publishing process";

// A command of the table as declared for this run.
struct Declared {
    const CommandSpec* spec;
    std::unique_ptr<Command> command;
    CLI::App* app;
    // The parser writes PROCESS straight into this member, so a Declared must stay at its address
    // from its declaration until the parse is over.
    CommandContext context;
};

bool NeedsProcess(unsigned requirements) {
    return (requirements & (kNeedsProcess | kNeedsRing)) != 0;
}

// What the requirement flags ask for, before the command runs.
int Prepare(unsigned requirements, CommandContext* context) {
    if (!NeedsProcess(requirements)) return kOk;
    // A ring is the stronger demand: when both flags are set, kRing is asked for.
    Needs needs = (requirements & kNeedsRing) != 0 ? Needs::kRing : Needs::kControlBlock;
    return OpenProcess(context->process, needs, &context->ring);
}

// The innermost command the parser reached, for the usage line of an error.
const CLI::App* InnermostCommand(const CLI::App& app) {
    const CLI::App* current = &app;
    for (;;) {
        // Without an argument get_subcommands gives the commands parsed, not those declared. For
        // `tqlogctl config check -x` the walk goes tqlogctl, config, check and stops there, since
        // nothing was chosen below it.
        std::vector<CLI::App*> chosen = current->get_subcommands();
        if (chosen.empty()) return current;
        current = chosen.front();
    }
}

std::string CommandPath(const CLI::App* command) {
    std::string path;
    for (const CLI::App* at = command; at != nullptr; at = at->get_parent()) {
        // Built from the end: "check", then "config check", then "tqlogctl config check".
        path = at->get_name() + (path.empty() ? "" : " " + path);
    }
    return path;
}

int UsageError(const CLI::App& app, const std::string& message) {
    const CLI::App* command = InnermostCommand(app);
    std::string path = CommandPath(command);
    std::fprintf(stderr, "%s: %s\n", path.c_str(), message.c_str());
    std::fprintf(stderr, "%sRun '%s --help' for more.\n",
                 CLI::Formatter().make_usage(command, path).c_str(), path.c_str());
    return kUsage;
}

// Arguments the parser did not take: unknown options and commands are named
// as such.
int ReportExtras(const CLI::App& app, const std::vector<std::string>& extras) {
    // When the walk ends at the root no command was chosen, so a stray word is taken for a
    // mistyped command: `tqlogctl lits` gives "unknown command lits". After a chosen command the
    // same word is an unexpected argument.
    bool topLevel = InnermostCommand(app) == &app;
    std::string message;
    for (const std::string& extra : extras) {
        if (!message.empty()) message += "; ";
        // A lone "-" and a negative number such as "-12" count as words; "-x", "--foo" and "-1a"
        // have a character after the dash that is no digit and count as options.
        bool option = extra.size() > 1 && extra[0] == '-' && extra.find_first_not_of("0123456789", 1) != std::string::npos;
        message += (option ? "unknown option " : topLevel ? "unknown command " : "unexpected argument ") + extra;
    }
    return UsageError(app, message);
}

// The full description of every command after the overview, so that --help
// alone (and the man page made from it) tells everything.
std::string DetailedCommands(const CLI::App& app) {
    std::string text = "\nCommands in detail:\n";
    // "tqlogctl tail:" heads each command (a subsection for help2man).
    for (const CLI::App* command : app.get_subcommands({})) {
        // The empty filter of the loop selects the declared commands, chosen or not. help takes
        // the names before the command as a prefix, so that the usage line shows the full path.
        text += "\n" + app.get_name() + " " + command->get_name() + ":\n" + command->help(app.get_name());
        for (const CLI::App* inner : command->get_subcommands({})) {
            std::string path = app.get_name() + " " + command->get_name();
            text += "\n" + path + " " + inner->get_name() + ":\n" + inner->help(path);
        }
    }
    text += "\n" + WrapText("Control bytes in module names and texts are shown as \\xHH (ESC as \\x1b): bytes below "
                           "0x20 but a tab, a line feed and a carriage return before a line feed in a text, DEL, "
                           "and the C1 controls in their UTF-8 form. JSON escapes them its own way.",
                           80);
    return text + "\n\n" + WrapText(kExitCodeText, 80) + "\n";
}

}  // namespace

int Main(int argc, char** argv) {
    CLI::App app("Inspects and steers the logging of running processes that use tqlog: lists them, reads and "
                 "sets their modules' levels, prints, follows, dumps, records and forwards to syslog the records of "
                 "their rings, and checks "
                 "the configuration the library reads. Wherever a PROCESS is taken, a process id or the "
                 "executable name of exactly one publishing process will do.",
                 "tqlogctl");
    app.formatter(std::make_shared<WrappingFormatter>());
    app.set_version_flag("--version", std::string("tqlogctl ") + TQLOGCTL_VERSION,
                         "Prints the version and exits");
    app.set_help_flag("-h,--help", "Prints this help and exits");
    // Leftover arguments are kept rather than thrown as an error, so that ReportExtras can word
    // them. Subcommands copy this setting, the formatter and the help flag from their parent when
    // they are created, so all three must be set before the first add_subcommand.
    app.allow_extras();
    app.require_subcommand(1);

    // Sized once and never grown: the options declared below hold references into the elements,
    // which a reallocation would leave dangling.
    std::vector<Declared> commands(kCommandCount);
    for (std::size_t i = 0; i < kCommandCount; ++i) {
        Declared& declared = commands[i];
        declared.spec = &kCommands[i];
        declared.command = kCommands[i].make();
        declared.app = app.add_subcommand(kCommands[i].name, kCommands[i].summary);
        if (NeedsProcess(kCommands[i].requirements)) {
            // Added before the command's own Declare, so PROCESS is the first positional argument.
            declared.app->add_option("PROCESS", declared.context.process, kProcessHelp)->type_name("")->required();
        }
        declared.command->Declare(declared.app, &declared.context);
    }
    std::string helpTopic;
    CLI::App* help = app.add_subcommand("help", "Show this help, or one command's");
    help->add_option("COMMAND", helpTopic, "The command to describe")->type_name("");
    app.footer([&app] { return DetailedCommands(app); });

    // The help, version and missing-argument exceptions all derive from ParseError, so the general
    // handler has to stand last.
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        const CLI::App* command = InnermostCommand(app);
        // help appends the command's own name to this prefix; the root has none.
        std::string parent = command->get_parent() != nullptr ? CommandPath(command->get_parent()) : "";
        std::printf("%s", command->help(parent).c_str());
        return kOk;
    } catch (const CLI::CallForVersion& version) {
        std::printf("%s\n", version.what());
        return kOk;
    } catch (const CLI::RequiredError& error) {
        // A bare `tqlogctl` gets the whole help, but on stderr and with kUsage.
        if (argc == 1) {
            std::fprintf(stderr, "%s", app.help().c_str());
            return kUsage;
        }
        // A mistyped command leaves no command chosen and the word unused.
        std::vector<std::string> extras = app.remaining(true);
        // With nothing left over, something else that is required is missing, such as PROCESS, and
        // the parser's own message says so.
        return extras.empty() ? UsageError(app, error.what()) : ReportExtras(app, extras);
    } catch (const CLI::ParseError& error) {
        return UsageError(app, error.what());
    }
    // allow_extras lets a parse with leftovers succeed, so they are refused here, before a command
    // can run.
    std::vector<std::string> extras = app.remaining(true);
    if (!extras.empty()) return ReportExtras(app, extras);

    if (help->parsed()) {
        if (helpTopic.empty()) {
            // App::help would describe the chosen command, "help" itself.
            std::printf("%s", app.get_formatter()->make_help(&app, app.get_name(), CLI::AppFormatMode::Normal).c_str());
            return kOk;
        }
        // Only names directly below the root match, so `help config` works while `help check` is
        // refused.
        for (const CLI::App* command : app.get_subcommands({})) {
            if (command->get_name() == helpTopic) {
                std::printf("%s", command->help(app.get_name()).c_str());
                return kOk;
            }
        }
        return UsageError(app, "knows no command \"" + helpTopic + "\"");
    }
    for (Declared& declared : commands) {
        if (!declared.app->parsed()) continue;
        // Check comes first, so a command that refuses its options does so before a process is
        // opened; Run is reached only when both steps gave kOk. require_subcommand(1) admits one
        // command, so the first parsed one is the only one.
        int code = declared.command->Check();
        if (code == kOk) code = Prepare(declared.spec->requirements, &declared.context);
        if (code != kOk) return code;
        return declared.command->Run(declared.context);
    }
    return UsageError(app, "names no command");
}

}  // namespace tqlogctl

// tqlogctl: inspect and steer the logging of a running process from the
// command line. Everything but finding the processes goes through the
// library's public reader interface.
//
// Each command lives in a file of its own (module_commands, ring_commands,
// config_commands) and contributes an Add...Command that declares it on the
// CLI11 application and a Run... that carries it out; this file only wires
// them together and turns parse errors into the tool's exit codes.
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <CLI/CLI.hpp>

#include "config_commands.h"
#include "exit_codes.h"
#include "help_format.h"
#include "module_commands.h"
#include "ring_commands.h"
#include "shipping_commands.h"

#ifndef TQLOGCTL_VERSION
#define TQLOGCTL_VERSION "unknown"
#endif

namespace tqlogctl {

namespace {

// A declared command and what runs when it was chosen.
struct Command {
    CLI::App* app;
    std::function<int()> run;
};

// The innermost command the parser reached, for the usage line of an error.
const CLI::App* InnermostCommand(const CLI::App& app) {
    const CLI::App* current = &app;
    for (;;) {
        std::vector<CLI::App*> chosen = current->get_subcommands();
        if (chosen.empty()) return current;
        current = chosen.front();
    }
}

std::string CommandPath(const CLI::App* command) {
    std::string path;
    for (const CLI::App* at = command; at != nullptr; at = at->get_parent()) {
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
    bool topLevel = InnermostCommand(app) == &app;
    std::string message;
    for (const std::string& extra : extras) {
        if (!message.empty()) message += "; ";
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
    app.allow_extras();
    app.require_subcommand(1);

    ModuleCommandOptions moduleOptions;
    TailOptions tailOptions;
    DumpOptions dumpOptions;
    RecordCommandOptions recordOptions;
    ForwardCommandOptions forwardOptions;
    ConfigOptions configOptions;
    std::string helpTopic;

    std::vector<Command> commands;
    commands.push_back({AddListCommand(&app, &moduleOptions), [&] { return RunList(moduleOptions); }});
    commands.push_back({AddModulesCommand(&app, &moduleOptions), [&] { return RunModules(moduleOptions); }});
    commands.push_back({AddLevelCommand(&app, &moduleOptions), [&] { return RunLevel(moduleOptions); }});
    commands.push_back({AddEnableCommand(&app, "enable", &moduleOptions), [&] { return RunEnable(moduleOptions, true); }});
    commands.push_back({AddEnableCommand(&app, "disable", &moduleOptions), [&] { return RunEnable(moduleOptions, false); }});
    commands.push_back({AddTailCommand(&app, &tailOptions), [&] { return RunTail(tailOptions); }});
    commands.push_back({AddDumpCommand(&app, &dumpOptions), [&] { return RunDump(dumpOptions); }});
    commands.push_back({AddRecordCommand(&app, &recordOptions), [&] { return RunRecord(recordOptions); }});
    commands.push_back({AddForwardCommand(&app, &forwardOptions), [&] { return RunForward(forwardOptions); }});
    CLI::App* configCheck = nullptr;
    CLI::App* configShow = nullptr;
    AddConfigCommand(&app, &configOptions, &configCheck, &configShow);
    commands.push_back({configCheck, [&] { return RunConfigCheck(configOptions); }});
    commands.push_back({configShow, [&] { return RunConfigShow(configOptions); }});
    CLI::App* help = app.add_subcommand("help", "Show this help, or one command's");
    help->add_option("COMMAND", helpTopic, "The command to describe")->type_name("");
    app.footer([&app] { return DetailedCommands(app); });

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        const CLI::App* command = InnermostCommand(app);
        std::string parent = command->get_parent() != nullptr ? CommandPath(command->get_parent()) : "";
        std::printf("%s", command->help(parent).c_str());
        return kOk;
    } catch (const CLI::CallForVersion& version) {
        std::printf("%s\n", version.what());
        return kOk;
    } catch (const CLI::RequiredError& error) {
        if (argc == 1) {
            std::fprintf(stderr, "%s", app.help().c_str());
            return kUsage;
        }
        // A mistyped command leaves no command chosen and the word unused.
        std::vector<std::string> extras = app.remaining(true);
        return extras.empty() ? UsageError(app, error.what()) : ReportExtras(app, extras);
    } catch (const CLI::ParseError& error) {
        return UsageError(app, error.what());
    }
    std::vector<std::string> extras = app.remaining(true);
    if (!extras.empty()) return ReportExtras(app, extras);

    if (help->parsed()) {
        if (helpTopic.empty()) {
            // App::help would describe the chosen command, "help" itself.
            std::printf("%s", app.get_formatter()->make_help(&app, app.get_name(), CLI::AppFormatMode::Normal).c_str());
            return kOk;
        }
        for (const CLI::App* command : app.get_subcommands({})) {
            if (command->get_name() == helpTopic) {
                std::printf("%s", command->help(app.get_name()).c_str());
                return kOk;
            }
        }
        return UsageError(app, "knows no command \"" + helpTopic + "\"");
    }
    for (const Command& command : commands) {
        if (command.app->parsed()) return command.run();
    }
    return UsageError(app, "names no command");
}

}  // namespace tqlogctl

int main(int argc, char** argv) {
    return tqlogctl::Main(argc, argv);
}

#include "commands/record_options.h"

#include <cstdio>
#include <cstdlib>

#include <CLI/CLI.hpp>

#include "exit_codes.h"

namespace tqlogctl {

void AddRecordOptions(CLI::App* command, RecordOptions* options) {
    command->add_option("--level", options->filter.level, "Only records of LEVEL and above (a name or 0 to 5)")
        ->type_name("LEVEL")
        ->group("Filters");
    command->add_option("--module", options->filter.modules, "Only records of these modules (any case), separated by commas")
        ->type_name("NAMES")
        ->group("Filters");
    command->add_option("--grep", options->filter.grep, "Only records whose text matches REGEX (ECMAScript)")
        ->type_name("REGEX")
        ->group("Filters");
    command->add_option("--since", options->filter.since,
                        "Only records from TIME on: \"YYYY-MM-DD HH:MM[:SS]\", \"HH:MM[:SS]\" (today), or "
                        "-30s, -10m, -2h, -1d before now; local time, to the second")
        ->type_name("TIME")
        ->group("Filters");
    command->add_option("--until", options->filter.until, "Only records up to TIME (the forms of --since)")
        ->type_name("TIME")
        ->group("Filters");
    command->add_option("-o,--output", options->output,
                        "short (the default): [LEVEL MODULE MM-DD HH:MM:SS.mmm] text; iso: "
                        "YYYY-MM-DDTHH:MM:SS.mmm+HH:MM LEVEL MODULE[PID]: text; both show a record's "
                        "\"(file):line\" prefix as \"file:line: \" on the line of its message; raw: the short "
                        "header and the text as stored, the prefix on a line of its own; json: one object per "
                        "line with time, level, priority, module, pid, exe, file and line (when the text starts "
                        "with \"(file):line\"), text")
        ->type_name("FORMAT")
        ->group("Output");
    // short and iso show one line per record anyway; the flag stays for the
    // scripts that give it.
    command->add_flag("--oneline", options->oneline, "Accepted for older scripts: short and iso are one line per record")
        ->group("Output");
    command->add_flag("--prio-prefix", options->prioPrefix,
                      "Starts every line with <N>, the syslog severity (TRACE, DEBUG 7; INFO 6; WARN 4; ERROR 3; "
                      "FATAL 2), as logger --prio-prefix and systemd-cat --level-prefix read it")
        ->group("Output");
    command->add_option("--color", options->color,
                        "Colours the level: always, never, or auto (the default): on a terminal only, and not "
                        "when NO_COLOR is set")
        ->type_name("WHEN")
        ->group("Output");
}
bool WantsColor(const std::string& mode, bool toTerminal) {
    if (mode == "always") return true;
    if (mode == "never") return false;
    const char* noColor = std::getenv("NO_COLOR");
    return toTerminal && (noColor == nullptr || noColor[0] == 0);
}

int ResolveRecordOptions(const RecordOptions& options, std::int64_t now, bool toTerminal, RecordFilter* filter,
                         FormatOptions* format) {
    std::string error;
    int code = kOk;
    if (!filter->Configure(options.filter, now, &error, &code)) {
        std::fprintf(stderr, "tqlogctl: %s\n", error.c_str());
        return code;
    }
    if (!ParseOutputFormat(options.output, &format->format)) {
        std::fprintf(stderr, "tqlogctl: \"%s\" is not an output format (short, iso, json, raw)\n", options.output.c_str());
        return kUsage;
    }
    if (options.color != "auto" && options.color != "always" && options.color != "never") {
        std::fprintf(stderr, "tqlogctl: --color takes auto, always or never, not \"%s\"\n", options.color.c_str());
        return kUsage;
    }
    format->prioPrefix = options.prioPrefix;
    format->color = WantsColor(options.color, toTerminal) && format->format != OutputFormat::kJson;
    return kOk;
}

}  // namespace tqlogctl

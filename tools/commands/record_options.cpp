/*
 * Declares the shared filter and output options on a command and, once CLI11 has filled them in,
 * checks them and builds the record filter and the format settings. AddRecordOptions ties each
 * option to a field of a RecordOptions; ResolveRecordOptions reads those fields after parsing and
 * stops at the first problem, with a message and an exit code. The colour decision depends on
 * where the output goes, which the caller has to know by then.
 */
#include "commands/record_options.h"

#include <cstdio>
#include <cstdlib>

#include <CLI/CLI.hpp>

#include "exit_codes.h"
#include "platform/process_info.h"

namespace tqlogctl {

// CLI11 keeps references to the fields of *options and writes them while parsing, so the object
// must live at least that long and must not move; the commands hold it as a member. Values are
// stored as given and checked in ResolveRecordOptions. The group names only sort the help text.
void AddRecordOptions(CLI::App* command, RecordOptions* options) {
    command->add_option("--level", options->filter.level, "Only records of LEVEL and above (a name or 0 to 5)")
        ->type_name("LEVEL")
        ->group("Filters");
    command->add_option("-p,--priority", options->filter.priority,
                        "Only records of syslog priority P and more severe, or of FROM..TO (either order): emerg, "
                        "alert, crit, err, warning, notice, info, debug or 0 to 7; the levels map as for forward "
                        "(TRACE, DEBUG debug; INFO info; WARN warning; ERROR err; FATAL crit), and their names "
                        "stand for these")
        ->type_name("P|FROM..TO")
        ->group("Filters");
    command->add_option("--module", options->filter.modules, "Only records of these modules (any case), separated by commas")
        ->type_name("NAMES")
        ->group("Filters");
    command->add_option("--grep", options->filter.grep,
                        "Only records whose text matches REGEX (ECMAScript); a REGEX without capitals ignores case")
        ->type_name("REGEX")
        ->group("Filters");
    command->add_flag("--case-sensitive", options->caseSensitive, "--grep heeds case, capitals or none")
        ->group("Filters");
    command->add_flag("-i,--ignore-case", options->ignoreCase, "--grep ignores case, capitals or not")->group("Filters");
    command->add_option("--since", options->filter.since,
                        "Only records from TIME on: now, today, yesterday, tomorrow (local midnight); -5min, -30s, "
                        "-2h, -1d, -1w, +1h from now; ISO 8601 with an offset or Z, as -o iso writes it "
                        "(2026-12-25T10:00:00.250+01:00), or in local time (2026-12-25, 2026-12-25 10:00[:SS]); "
                        "HH:MM[:SS] today")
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
                        "line with time, hostname, level, priority, module, pid, exe, file and line (when the text "
                        "starts with \"(file):line\"), text, and cursor (for --after-cursor); no thread id: the "
                        "ring does not carry it")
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
// Takes each word other than "always" and "never" as auto, so the word must have been checked
// beforehand. "always" wins over NO_COLOR and works without a terminal too.
bool WantsColor(const std::string& mode, bool toTerminal) {
    if (mode == "always") return true;
    if (mode == "never") return false;
    const char* noColor = std::getenv("NO_COLOR");
    return toTerminal && (noColor == nullptr || noColor[0] == 0);
}

int ResolveRecordOptions(const RecordOptions& options, std::int64_t now, bool toTerminal, RecordFilter* filter,
                         FormatOptions* format) {
    // Neither flag could win without surprising someone, so both together are a usage error, even
    // when no --grep is given.
    if (options.caseSensitive && options.ignoreCase) {
        std::fprintf(stderr, "tqlogctl: --case-sensitive and --ignore-case say the opposite\n");
        return kUsage;
    }
    // Works on a copy, since the options are const and the case rule is made up from two separate
    // flags. With neither flag the pattern itself decides: by the help text, one without capitals
    // ignores case.
    FilterOptions filtering = options.filter;
    filtering.grepCase = options.caseSensitive ? GrepCase::kSensitive
                         : options.ignoreCase  ? GrepCase::kIgnore
                                               : GrepCase::kSmart;
    std::string error;
    int code = kOk;
    // Both time limits are worked out from the same now, so --since and --until cannot drift
    // apart. Configure chooses the exit code, because a bad level has another one than a bad
    // pattern or time. When a later check fails the filter is already configured, so callers
    // should go by the return value alone.
    if (!filter->Configure(filtering, now, &error, &code)) {
        std::fprintf(stderr, "tqlogctl: %s\n", error.c_str());
        return code;
    }
    if (!ParseOutputFormat(options.output, &format->format)) {
        std::fprintf(stderr, "tqlogctl: \"%s\" is not an output format (short, iso, json, raw)\n", options.output.c_str());
        return kUsage;
    }
    // Must come before WantsColor, which would silently treat a mistyped word as auto.
    if (options.color != "auto" && options.color != "always" && options.color != "never") {
        std::fprintf(stderr, "tqlogctl: --color takes auto, always or never, not \"%s\"\n", options.color.c_str());
        return kUsage;
    }
    format->prioPrefix = options.prioPrefix;
    // JSON stays without colour even with --color=always, as escape sequences between the fields
    // would make the lines unreadable to a parser.
    format->color = WantsColor(options.color, toTerminal) && format->format != OutputFormat::kJson;
    // Only JSON shows the host, so the name is looked up for that format alone.
    if (format->format == OutputFormat::kJson) format->hostname = MachineName();
    return kOk;
}

}  // namespace tqlogctl

// The options every record-printing command shares (filters, output format,
// colour), declared once on a CLI11 command and turned into a filter and
// format options after parsing.
#ifndef TQLOGCTL_COMMANDS_RECORD_OPTIONS_H
#define TQLOGCTL_COMMANDS_RECORD_OPTIONS_H

#include <cstdint>
#include <string>

#include "records/record_filter.h"
#include "records/record_format.h"

namespace CLI {
class App;
}

namespace tqlogctl {

struct RecordOptions {
    FilterOptions filter;
    std::string output = "short";
    bool oneline = false;
    bool prioPrefix = false;
    std::string color = "auto";
    bool caseSensitive = false;
    bool ignoreCase = false;
};

// Adds the filters --level, -p/--priority, --module, --grep (with
// --case-sensitive, -i/--ignore-case), --since, --until and the output
// options -o/--output, --oneline, --prio-prefix, --color to the command.
void AddRecordOptions(CLI::App* command, RecordOptions* options);

// Whether --color=auto|always|never asks for colour: auto only on a
// terminal and only while NO_COLOR is unset or empty.
bool WantsColor(const std::string& mode, bool toTerminal);

// Builds the filter and the format options after parsing. Returns kOk, or
// prints the problem and returns the exit code (usage, not a level).
int ResolveRecordOptions(const RecordOptions& options, std::int64_t now, bool toTerminal, RecordFilter* filter,
                         FormatOptions* format);

}  // namespace tqlogctl

#endif

/*
 * Checks a TQLogConf.ini for lines the library would ignore or misread, and prints the settings
 * that result from it. Both commands pick the file through ChooseFile and pass it to CheckReadable
 * before opening it. RunConfigCheck then walks the raw text, because its findings need line
 * numbers: CheckLines tracks the current section, looks each key up in kKnownKeys and hands the
 * value to CheckValue. RunConfigShow instead loads the file into the INI reader and asks it for
 * each setting together with a default. AddConfigCommand declares the command line that fills the
 * ConfigOptions both work from.
 */
#include "config_commands.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <system_error>
#include <vector>

#include <CLI/CLI.hpp>

// The INI reader's member definitions, compiled into the tool once (Debian's
// header defines them only where SI_IMPLEMENTATION is set), with the
// library's settings.
#define SI_NO_CONVERSION
#define SI_IMPLEMENTATION
#include <SimpleIni.h>

#include "config_locate.h"
#include "exit_codes.h"
#include "help_format.h"
#include "levels.h"
#include "record_filter.h"

namespace tqlogctl {

namespace {

// A kSink value is an integer that must also lie in 0 to 3; kString accepts any text, so
// CheckValue never reports one.
enum class ValueType { kInteger, kBoolean, kString, kSink };

// One row of the schema that the check compares a file with. Section and key are spelled in lower
// case, since the lookups compare exactly and their callers lower the file's spelling first.
struct KnownKey {
    const char* section;
    const char* key;  // nullptr: any key of the section
    ValueType type;
    // Only the check's messages print this text. RunConfigShow passes its own default literals to
    // the INI reader, so a changed default has to be changed in both places; only kDefaultLogDir
    // is shared.
    const char* fallback;  // the library's default, as shown
};

#ifdef _WIN32
const char kDefaultLogDir[] = "c:\\tqlogdir\\";
const char kSeparator = '\\';
#else
const char kDefaultLogDir[] = "/var/tmp/tqlogdir/";
const char kSeparator = '/';
#endif

// The keys the library reads (src/core/config.cpp), with their defaults.
const KnownKey kKnownKeys[] = {
    {"global", "default_appender", ValueType::kSink, "0"},
    {"global", "asyncmode", ValueType::kBoolean, "false"},
    {"global", "default_loglevel", ValueType::kInteger, "2"},
    {"exeappender", nullptr, ValueType::kSink, "default_appender"},
    {"appender", "logdir", ValueType::kString, kDefaultLogDir},
    {"appender", "logfile_max_size", ValueType::kInteger, "50"},
    {"appender", "buffer_max_size", ValueType::kInteger, "20"},
    {"appender", "default_fileline", ValueType::kBoolean, "false"},
    {"appender", "default_threadid", ValueType::kBoolean, "true"},
    {"appender", "max_dir_size", ValueType::kInteger, "500"},
    {"appender", "max_file_history", ValueType::kInteger, "7"},
    {"loglevel", nullptr, ValueType::kInteger, "default_loglevel"},
};

// Indexed by the sink number, so the order is fixed: 0 is the ring and 3 is rolling files.
// SinkText tests the range before it indexes.
const char* const kSinkNames[] = {"the shared-memory ring", "the console", "the debugger output", "rolling files"};

// The library's document: UTF-8 storage, no repeated keys, no multi-line values.
using Document = CSimpleIniA;

// Carriage returns count as blanks here, so a file with CR LF line ends, read in binary mode,
// gives the same keys and values as one with plain LF.
std::string Trim(const std::string& text) {
    std::size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return std::string();
    std::size_t last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

bool IsKnownSection(const std::string& section) {
    for (const KnownKey& known : kKnownKeys) {
        if (section == known.section) return true;
    }
    return false;
}

// Returns the first row that matches, or nullptr. A row with a null key matches every key of its
// section, so a row for one particular key of that section would have to stand before it to be
// found. The pointer refers to the static table and stays valid.
const KnownKey* FindKey(const std::string& section, const std::string& key) {
    for (const KnownKey& known : kKnownKeys) {
        if (section == known.section && (known.key == nullptr || key == known.key)) return &known;
    }
    return nullptr;
}

// The library's conversions of one value, through the INI reader itself: a
// value it cannot convert yields whichever default is asked for.
bool ReadsAsInteger(const std::string& value, long* number) {
    Document one(false, false, false);
    one.SetValue("s", "k", value.c_str());
    // Asks twice with different defaults: "50" gives 50 both times, while "abc" gives LONG_MIN and
    // then LONG_MAX, and the difference shows that the conversion failed. The number is meaningful
    // only when the function returns true.
    long low = one.GetLongValue("s", "k", LONG_MIN);
    long high = one.GetLongValue("s", "k", LONG_MAX);
    *number = low;
    return low == high;
}

bool ReadsAsBoolean(const std::string& value) {
    Document one(false, false, false);
    one.SetValue("s", "k", value.c_str());
    // The same trick with two opposite defaults: the answers agree only if the value itself
    // decided them.
    return one.GetBoolValue("s", "k", true) == one.GetBoolValue("s", "k", false);
}

// Gives a hint to append to a finding, or an empty string. A value such as "50 ; megabytes" keeps
// its tail as part of the value and so is no number, which the bare message would not explain.
std::string LooksLikeAComment(const std::string& value) {
    bool comment = value.find(';') != std::string::npos || value.find('#') != std::string::npos;
    return comment ? " (a comment must stand on a line of its own)" : "";
}

struct Finding {
    int line;
    std::string text;
};

// Checks one key=value line against what the library expects there.
void CheckValue(const KnownKey& known, const std::string& key, const std::string& value, int line,
                std::vector<Finding>* findings) {
    long number = 0;
    switch (known.type) {
    case ValueType::kString:
        return;
    case ValueType::kBoolean:
        if (!ReadsAsBoolean(value)) {
            findings->push_back({line, key + "=" + value + ": not a boolean (1/0, true/false, yes/no, on/off); the "
                                       "library uses the default " + known.fallback + LooksLikeAComment(value)});
        }
        return;
    case ValueType::kInteger:
    case ValueType::kSink:
        break;
    }
    if (!ReadsAsInteger(value, &number)) {
        std::string fallback = known.fallback;
        // Only default_appender has the fallback "0"; the exeappender row falls back to the name
        // default_appender, which needs no explanation.
        if (known.type == ValueType::kSink && fallback == "0") fallback += " (the shared-memory ring)";
        findings->push_back({line, key + "=" + value + ": not a number; the library uses the default " + fallback +
                                       LooksLikeAComment(value)});
        return;
    }
    // Sinks alone have a range to keep. Other integers, such as levels and sizes, pass once they
    // convert.
    if (known.type == ValueType::kSink && (number < 0 || number > 3)) {
        findings->push_back({line, key + "=" + value +
                                       ": not a sink (0 ring, 1 console, 2 debugger, 3 files); the library stays "
                                       "inert and logs nothing"});
    }
}

// Reads the stream once and returns the findings in line order. A bad line adds its finding and
// the loop goes on, so one run reports them all.
std::vector<Finding> CheckLines(std::istream& in) {
    std::vector<Finding> findings;
    std::string section;
    // Kept apart from the section name because a header "[]" leaves that name empty too: keys
    // after it belong to an unknown section, while keys before the first header are outside any
    // section.
    bool inSection = false;
    // Lives for the whole file, so a key repeated in a second block of the same section is still
    // noticed.
    std::map<std::string, int> seen;  // section and key, lower case -> line
    std::string raw;
    for (int line = 1; std::getline(in, raw); ++line) {
        std::string text = Trim(raw);
        if (text.empty() || text[0] == ';' || text[0] == '#') continue;
        if (text[0] == '[') {
            std::size_t close = text.find(']');
            if (close == std::string::npos) {
                findings.push_back({line, "\"" + text + "\": a section name without its closing ]"});
                continue;
            }
            // Text after the closing bracket is dropped and case is ignored: for "[ Global ] x"
            // the bracket is at index 9, the eight characters before it are " Global ", and the
            // section becomes "global".
            section = LowerCase(Trim(text.substr(1, close - 1)));
            inSection = true;
            if (!IsKnownSection(section)) {
                findings.push_back({line, "unknown section [" + Trim(text.substr(1, close - 1)) +
                                              "] (known: global, exeappender, appender, loglevel); its keys are "
                                              "ignored"});
            }
            continue;
        }
        // Splits at the first equals sign, so the value may contain more of them: "logdir=/a=b"
        // gives the key "logdir" and the value "/a=b".
        std::size_t equals = text.find('=');
        if (equals == std::string::npos) {
            findings.push_back({line, "\"" + text + "\": not a key=value line"});
            continue;
        }
        std::string key = Trim(text.substr(0, equals));
        std::string value = Trim(text.substr(equals + 1));
        if (!inSection) {
            findings.push_back({line, key + ": outside any section; ignored"});
            continue;
        }
        // The header of an unknown section has been reported already; reporting each of its keys
        // as well would only repeat that.
        if (!IsKnownSection(section)) continue;
        auto first = seen.emplace(section + "\n" + LowerCase(key), line);
        if (!first.second) {
            findings.push_back({line, key + " repeats line " + std::to_string(first.first->second) +
                                          "; the library takes this later value"});
        }
        const KnownKey* known = FindKey(section, LowerCase(key));
        if (known == nullptr) {
            findings.push_back({line, "unknown key " + key + " in [" + section + "]; ignored"});
            continue;
        }
        // Reached for repeated keys as well, so each occurrence has its own value checked.
        CheckValue(*known, key, value, line, &findings);
    }
    return findings;
}

// The file to work on: the one given, or the one the library would read.
// Empty when there is none; *origin says why.
std::string ChooseFile(const ConfigOptions& options, std::string* origin) {
    if (!options.file.empty()) {
        *origin = "given on the command line";
        return options.file;
    }
    std::vector<ConfigCandidate> candidates = ConfigCandidates();
    int used = ConfigInUse(candidates);
    if (used < 0) {
        *origin = "none of: ";
        for (const ConfigCandidate& candidate : candidates) {
            *origin += "\n  " + (candidate.path.empty() ? "(unset)" : candidate.path) + "  (" + candidate.origin + ")";
        }
        return std::string();
    }
    *origin = candidates[static_cast<std::size_t>(used)].origin;
    return candidates[static_cast<std::size_t>(used)].path;
}

// Only a regular file is read (a FIFO would block the reader).
bool CheckReadable(const std::string& path) {
    std::error_code error;
    // Follows symbolic links, so a link to a regular file passes. The error_code overload reports
    // failures through its argument instead of throwing.
    std::filesystem::file_status status = std::filesystem::status(path, error);
    if (error) {
        std::fprintf(stderr, "tqlogctl: cannot read %s: %s\n", path.c_str(), error.message().c_str());
        return false;
    }
    if (!std::filesystem::is_regular_file(status)) {
        std::fprintf(stderr, "tqlogctl: %s is not a regular file; the library reads none but regular files\n",
                     path.c_str());
        return false;
    }
    return true;
}

std::string SinkText(long sink) {
    if (sink >= 0 && sink <= 3) return std::to_string(sink) + " (" + kSinkNames[sink] + ")";
    return std::to_string(sink) + " (no sink: the library is inert)";
}

// The widths are minimums that line up the columns; a longer key or value is printed whole and
// pushes the rest of its line to the right.
void ShowLine(const std::string& key, const std::string& value, bool fromFile) {
    std::printf("%-18s = %-40s %s\n", key.c_str(), value.c_str(), fromFile ? "" : "(default)");
}

}  // namespace

// Hands the two subcommands back through check and show. The parser writes into options when it
// runs, so options must outlive the parsing.
CLI::App* AddConfigCommand(CLI::App* app, ConfigOptions* options, CLI::App** check, CLI::App** show) {
    CLI::App* config = app->add_subcommand("config", "Check or show the library's configuration");
    // Exactly one subcommand is required: "config" alone is an error, and so is naming both.
    config->require_subcommand(1);
    config->footer(WrapText("Without FILE, the file the library reads: the path in TQLOG_CONF, else TQLogConf.ini "
                            "beside the library, else (Linux) /etc/tqlog/TQLogConf.ini; the first that exists is "
                            "the only one read.",
                            80));
    *check = config->add_subcommand("check", "Report what the library would ignore or misread");
    (*check)->footer(WrapText("Reports, with line numbers, unknown sections and keys, repeated keys, lines that "
                              "are no key=value, "
                              "values that are not numbers or booleans where those are expected (an inline "
                              "comment makes one), and sink values that leave the library inert. Exit code 1 "
                              "when it finds anything.",
                              80));
    *show = config->add_subcommand("show", "Print the file read and every effective setting");
    (*show)->footer(WrapText("Prints which file the library reads and every setting it takes from it, with the "
                             "defaults filled in.",
                             80));
    // Both subcommands can share one field because only one of them can be given at a time. The
    // empty type name keeps a type label out of the help text.
    for (CLI::App* command : {*check, *show}) {
        command->add_option("FILE", options->file, "The file to read (default: the library's)")->type_name("");
    }
    return config;
}

// Running without any file is a valid state and returns kOk. An unreadable file and a file with
// findings both return kFailed.
int RunConfigCheck(const ConfigOptions& options) {
    std::string origin;
    std::string path = ChooseFile(options, &origin);
    if (path.empty()) {
        std::printf("no configuration file, so the library runs on its defaults; it looked for %s\n", origin.c_str());
        return kOk;
    }
    if (!CheckReadable(path)) return kFailed;
    // Binary mode leaves line ends untouched; Trim removes the carriage returns.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "tqlogctl: cannot open %s: %s\n", path.c_str(), std::strerror(errno));
        return kFailed;
    }
    std::vector<Finding> findings = CheckLines(in);
    for (const Finding& finding : findings) std::printf("%s:%d: %s\n", path.c_str(), finding.line, finding.text.c_str());
    if (findings.empty()) std::printf("%s: no problems found\n", path.c_str());
    return findings.empty() ? kOk : kFailed;
}

int RunConfigShow(const ConfigOptions& options) {
    std::string origin;
    std::string path = ChooseFile(options, &origin);
    // Stays empty when there is no file. Every lookup below then yields its default, so that case
    // needs no separate output path.
    Document ini(false, false, false);
    bool loaded = false;
    if (path.empty()) {
        std::printf("file: none, the defaults hold; looked for %s\n", origin.c_str());
    } else {
        if (!CheckReadable(path)) return kFailed;
        loaded = ini.LoadFile(path.c_str()) == SI_OK;
        if (!loaded) {
            std::fprintf(stderr, "tqlogctl: cannot read %s: %s\n", path.c_str(), std::strerror(errno));
            return kFailed;
        }
        std::printf("file: %s (%s)\n", path.c_str(), origin.c_str());
    }
    // Tells whether the key is in the file, which decides the "(default)" mark; the number and
    // boolean lookups supply the value separately.
    auto has = [&ini](const char* section, const char* key) { return ini.GetValue(section, key) != nullptr; };
    auto number = [&ini](const char* section, const char* key, long fallback) {
        return ini.GetLongValue(section, key, fallback);
    };
    auto boolean = [&ini](const char* section, const char* key, bool fallback) {
        return ini.GetBoolValue(section, key, fallback) ? std::string("true") : std::string("false");
    };

    // These two are read before anything is printed because they are also the fallbacks for the
    // entries of [exeappender] and [loglevel]. With default_appender=3, an executable whose value
    // is not a number is shown with sink 3.
    long appender = number("global", "default_appender", 0);
    long level = number("global", "default_loglevel", 2);
    std::printf("[global]\n");
    ShowLine("default_appender", SinkText(appender), has("global", "default_appender"));
    ShowLine("asyncmode", boolean("global", "asyncmode", false), has("global", "asyncmode"));
    ShowLine("default_loglevel", std::to_string(level) + " (" + LevelName(static_cast<int>(level)) + ")",
             has("global", "default_loglevel"));

    std::printf("[exeappender]\n");
    Document::TNamesDepend keys;
    ini.GetAllKeys("exeappender", keys);
    // Restores the order of the file, so the output can be compared with it line by line.
    keys.sort(Document::Entry::LoadOrder());
    for (const Document::Entry& key : keys) ShowLine(key.pItem, SinkText(number("exeappender", key.pItem, appender)), true);
    if (keys.empty()) std::printf("(none: every executable uses default_appender)\n");

    std::printf("[appender]\n");
    std::string logdir = ini.GetValue("appender", "logdir", kDefaultLogDir);
    // The test for an empty path comes first, since back() needs a character and a lone separator
    // would name the root directory. "/var/log" becomes "/var/log/"; a path that ends in either
    // kind of slash is kept.
    if (!logdir.empty() && logdir.back() != '\\' && logdir.back() != '/') logdir += kSeparator;
    ShowLine("logdir", logdir.empty() ? "(empty: the current directory)" : logdir, has("appender", "logdir"));
    long buffer = number("appender", "buffer_max_size", 20);
    std::string bufferText = std::to_string(buffer) + " MB";
    // Shows the size that takes effect and, in brackets, the configured one it replaces: 1000
    // stays "1000 MB", 1001 becomes 100 MB, and 0 or less becomes 20 MB.
    if (buffer > 1000) bufferText = "100 MB (" + std::to_string(buffer) + " is above 1000)";
    if (buffer <= 0) bufferText = "20 MB (" + std::to_string(buffer) + " leaves no ring)";
    ShowLine("logfile_max_size", std::to_string(number("appender", "logfile_max_size", 50)) + " MB",
             has("appender", "logfile_max_size"));
    ShowLine("buffer_max_size", bufferText, has("appender", "buffer_max_size"));
    ShowLine("default_fileline", boolean("appender", "default_fileline", false), has("appender", "default_fileline"));
    ShowLine("default_threadid", boolean("appender", "default_threadid", true), has("appender", "default_threadid"));
    ShowLine("max_dir_size", std::to_string(number("appender", "max_dir_size", 500)) + " MB",
             has("appender", "max_dir_size"));
    ShowLine("max_file_history", std::to_string(number("appender", "max_file_history", 7)),
             has("appender", "max_file_history"));

    std::printf("[loglevel]\n");
    // The list still holds the names from [exeappender], which must not appear under [loglevel].
    keys.clear();
    ini.GetAllKeys("loglevel", keys);
    keys.sort(Document::Entry::LoadOrder());
    for (const Document::Entry& key : keys) {
        long moduleLevel = number("loglevel", key.pItem, level);
        ShowLine(key.pItem, std::to_string(moduleLevel) + " (" + LevelName(static_cast<int>(moduleLevel)) + ")", true);
    }
    if (keys.empty()) std::printf("(none: every module starts at default_loglevel)\n");
    return kOk;
}

}  // namespace tqlogctl

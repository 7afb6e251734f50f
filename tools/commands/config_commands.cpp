// config check and config show: what the library will make of a
// TQLogConf.ini, through the library's own schema, search and parse
// (src/core/config_schema.h, src/core/config_search.h), whose objects the
// tool links.

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <sstream>
#include <vector>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "commands/command.h"
#include "commands/help_format.h"
#include "core/config_schema.h"
#include "core/config_search.h"
#include "core/level_environment.h"
#include "platform/environment.h"
#include "platform/process.h"
#include "platform/process_info.h"
#include "records/escape.h"
#include "records/levels.h"
#include "records/record_filter.h"

namespace tqlogctl {

namespace {

struct ConfigOptions {
    std::string file;              // empty: the file the library would read
    std::string output = "short";  // config show: short or json
};

using tqlog::ConfigKey;
using tqlog::ConfigSearch;
using tqlog::ConfigSetting;
using tqlog::ConfigStep;
using tqlog::ConfigType;
using tqlog::ConfigValue;
using Json = nlohmann::ordered_json;

constexpr char kSearchRule[] =
    "the path in TQLOG_CONF, else TQLogConf.ini beside the library, else (Linux) /etc/tqlog/TQLogConf.ini; the "
    "first that is a regular file which can be read is the only one read, and a place that holds anything else "
    "(nothing, a directory, a FIFO, a file that may not be read) is passed over.";

// Carriage returns are trimmed too, so a file with CRLF line ends reads like one with LF. Text of
// nothing but blanks gives an empty string.
std::string Trim(const std::string& text) {
    std::size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return std::string();
    std::size_t last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

// Added only to a value that already has a problem, so a ; or # in a value that reads well draws
// no remark. For `5 ; minutes` the whole text is the value, which is what the hint explains.
std::string CommentHint(const std::string& value) {
    bool comment = value.find(';') != std::string::npos || value.find('#') != std::string::npos;
    return comment ? " (a comment must stand on a line of its own)" : "";
}

// Why the library cannot give the regions the group of access_group here;
// empty when it can, or when no group is named.
std::string GroupProblem(const ConfigValue& value) {
    if (value.text.empty()) return std::string();
#ifdef _WIN32
    return "access_group has no effect on Windows; the regions stay open to their owner, LocalSystem and "
           "Administrators";
#else
    std::uint32_t id = 0;
    if (tqlog::platform::GroupIdByName(value.text.c_str(), &id)) return std::string();
    return "no group " + value.text + " on this machine; the regions stay open to their owner only";
#endif
}

// What people should know about a value: how the library takes it when not
// as written, or that its group does not exist.
std::string Problem(const ConfigKey& key, const ConfigValue& value) {
    if (!value.note.empty()) return value.note;
    return key.type == ConfigType::kAccessGroup ? GroupProblem(value) : std::string();
}

struct Finding {
    int line;
    std::string text;
};

// Goes through the text once, carrying the current section and the keys seen so far, and continues
// after each finding, so one run reports them all in line order. One line can give two, such as a
// repeated key with a bad value. Values are read by the library's own ReadConfigValue, not by
// rules copied here.
std::vector<Finding> CheckLines(const std::string& content) {
    std::vector<Finding> findings;
    std::istringstream in(content);
    std::string section;
    bool inSection = false;
    // Kept for the whole file, so a key repeated after its section is opened a second time is
    // still found. Lines are split at line feeds, so the "\n" between section and key occurs in
    // neither, and two different pairs cannot collide.
    std::map<std::string, int> seen;  // section and key, lower case -> line
    std::string raw;
    for (int line = 1; std::getline(in, raw); ++line) {
        std::string text = Trim(raw);
        // A comment is known by the first character after blanks; a ; or # further on stays part
        // of the line.
        if (text.empty() || text[0] == ';' || text[0] == '#') continue;
        if (text[0] == '[') {
            std::size_t close = text.find(']');
            // The section before it stays in force, so the keys that follow are checked against
            // that one.
            if (close == std::string::npos) {
                findings.push_back({line, "\"" + text + "\": a section name without its closing ]"});
                continue;
            }
            // What follows the ] is dropped. An unknown section becomes the current one as well,
            // so that its keys are skipped below instead of being checked against the section
            // before it.
            section = LowerCase(Trim(text.substr(1, close - 1)));
            inSection = true;
            if (!tqlog::IsConfigSection(section)) {
                findings.push_back({line, "unknown section [" + Trim(text.substr(1, close - 1)) +
                                              "] (known: global, exeappender, appender, loglevel); its keys are "
                                              "ignored"});
            }
            continue;
        }
        // The first = divides the line, so `a=b=c` is the key a with the value b=c.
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
        // The header was reported already; its keys get no finding of their own.
        if (!tqlog::IsConfigSection(section)) continue;
        auto first = seen.emplace(section + "\n" + LowerCase(key), line);
        if (!first.second) {
            findings.push_back({line, key + " repeats line " + std::to_string(first.first->second) +
                                          "; the library takes this later value"});
        }
        const ConfigKey* known = tqlog::FindConfigKey(section, key);
        if (known == nullptr) {
            findings.push_back({line, "unknown key " + key + " in [" + section + "]; ignored"});
            continue;
        }
        std::string problem = Problem(*known, tqlog::ReadConfigValue(*known, value.c_str(), known->defaultNumber));
        if (!problem.empty()) findings.push_back({line, key + "=" + value + ": " + problem + CommentHint(value)});
    }
    return findings;
}

ConfigSearch SearchAsTheLibrary() {
    return tqlog::SearchConfiguration(tqlog::platform::SecureEnvironmentValue(tqlog::kConfigEnvironmentVariable), LibraryDirectory());
}

// Places passed over that somebody meant to be read: TQLOG_CONF, and a file
// in another place that exists but cannot be read. A place that holds
// nothing is the usual case.
std::vector<std::string> SearchProblems(const ConfigSearch& search) {
    std::vector<std::string> problems;
    for (const ConfigStep& step : search.steps) {
        if (step.outcome != ConfigStep::kPassedOver) continue;
        if (step.place != tqlog::ConfigPlace::kEnvironment && step.refusal == tqlog::platform::FileRefusal::kMissing) {
            continue;
        }
        // If TQLOG_CONF names a missing file and the one beside the library is read, the text ends
        // with that second path and "instead"; if no place gave a file, it says that the library
        // runs on its defaults.
        problems.push_back(step.path + " (" + tqlog::ConfigPlaceText(step.place) + "): passed over: " +
                           tqlog::FileRefusalText(step.refusal) + "; the library reads " +
                           (search.path.empty() ? std::string("no file and runs on its defaults")
                                                : search.path + " instead"));
    }
    return problems;
}

std::string LevelVariable() {
    return tqlog::platform::SecureEnvironmentValue(tqlog::kLevelEnvironmentVariable);
}

// The parts of TQLOG_LEVEL that the library passes over.
std::vector<std::string> LevelVariableProblems() {
    std::vector<std::string> ignored;
    // Called only for the list of refused parts; the parsed levels are dropped.
    tqlog::ParseLevelOverrides(LevelVariable(), &ignored);
    std::vector<std::string> problems;
    problems.reserve(ignored.size());
    for (const std::string& part : ignored) {
        problems.push_back(std::string("the environment variable ") + tqlog::kLevelEnvironmentVariable + ": \"" +
                           EscapeName(part) + "\" is neither LEVEL nor NAME=LEVEL (a level is a name such as "
                           "debug, or a number); the library ignores it");
    }
    return problems;
}

// The wording for people; ShowJson takes its fixed names from StepOutcomeName and PlaceName
// instead. An outcome without a case here would give the place alone.
std::string StepText(const ConfigStep& step) {
    std::string text = tqlog::ConfigPlaceText(step.place);
    switch (step.outcome) {
    case ConfigStep::kNotSet:
        return text + ": not set";
    case ConfigStep::kRead:
        return text + ": " + step.path + ": read";
    case ConfigStep::kPassedOver:
        return text + ": " + step.path + ": passed over: " + tqlog::FileRefusalText(step.refusal);
    case ConfigStep::kNotTried:
        return text + ": " + step.path + ": not looked at (an earlier place holds the file)";
    }
    return text;
}

// These strings go into the JSON of config show, where scripts may compare them, so they are kept
// apart from the wording of StepText.
const char* StepOutcomeName(ConfigStep::Outcome outcome) {
    switch (outcome) {
    case ConfigStep::kNotSet: return "not set";
    case ConfigStep::kRead: return "read";
    case ConfigStep::kPassedOver: return "passed over";
    case ConfigStep::kNotTried: return "not tried";
    }
    return "";
}

const char* PlaceName(tqlog::ConfigPlace place) {
    switch (place) {
    case tqlog::ConfigPlace::kEnvironment: return "environment";
    case tqlog::ConfigPlace::kLibraryDir: return "library";
    case tqlog::ConfigPlace::kSystem: return "system";
    }
    return "";
}

// The file named on the command line, read by the library's rules; prints
// why not and returns false when the library would pass it over.
bool ReadGivenFile(const std::string& path, std::string* text) {
    tqlog::platform::FileRefusal refusal = tqlog::platform::FileRefusal::kNone;
    if (tqlog::ReadConfigFile(path, text, &refusal)) return true;
    std::fprintf(stderr, "tqlogctl: cannot read %s: %s; the library reads none but regular files it may read\n",
                 path.c_str(), tqlog::FileRefusalText(refusal));
    return false;
}

// 52428800 -> "50 MB"; a clamped size in bytes.
std::string SizeText(long bytes) {
    // 1 << 20 is 1048576. 1572864 leaves a remainder of 524288 and prints as "1572864 bytes"; only
    // whole megabytes take the short form, so no figure is rounded.
    if (bytes % (1 << 20) == 0) return std::to_string(bytes >> 20) + " MB";
    return std::to_string(bytes) + " bytes";
}

// Text for the short form, chosen by the key's type. A type without a case gives an empty string,
// so a new ConfigType needs one here.
std::string ValueText(const ConfigSetting& setting) {
    const long number = setting.value.number;
    switch (setting.key->type) {
    case ConfigType::kSink: {
        const char* sink = tqlog::SinkName(number);
        return std::to_string(number) + " (" + (sink != nullptr ? sink : "no sink: the library is inert") + ")";
    }
    case ConfigType::kBoolean:
        return number != 0 ? "true" : "false";
    case ConfigType::kLevel:
        // The threshold is one byte.
        return std::to_string(number) + " (" + LevelName(static_cast<int>(number & 0xFF)) + ")";
    case ConfigType::kCount:
        return std::to_string(number);
    case ConfigType::kSeconds:
        return std::to_string(number) + " s";
    case ConfigType::kMegabytes:
    case ConfigType::kRingMegabytes:
        // Both kinds hold bytes by now, not megabytes.
        return SizeText(number);
    case ConfigType::kDirectory:
        return setting.value.text.empty() ? "(empty: the current directory)" : setting.value.text;
    case ConfigType::kAccessGroup:
        if (setting.value.text.empty()) return "none (the owner only)";
        return setting.value.groupWrites ? setting.value.text + ":rw (read and change levels)"
                                         : setting.value.text + " (read)";
    }
    return std::string();
}

// Values stay raw for scripts: a size is in bytes (52428800 where the short form says 50 MB), and
// levels and sinks are bare numbers. A group that may write takes the :rw suffix, and no group is
// an empty string.
Json ValueJson(const ConfigSetting& setting) {
    switch (setting.key->type) {
    case ConfigType::kBoolean:
        return setting.value.number != 0;
    case ConfigType::kDirectory:
        return setting.value.text;
    case ConfigType::kAccessGroup:
        return setting.value.text.empty() ? std::string() : setting.value.text + (setting.value.groupWrites ? ":rw" : "");
    default:
        return setting.value.number;
    }
}

void ShowLine(const ConfigSetting& setting) {
    std::string problem = Problem(*setting.key, setting.value);
    // A default is marked as such whatever Problem says of it. A value from the file gets a remark
    // only when there is a problem, and then the text as written is quoted beside the value in
    // effect.
    std::string remark = !setting.fromFile ? "(default)"
                         : problem.empty() ? ""
                                           : "(" + setting.name + "=" + setting.written + ": " + problem + ")";
    std::printf("%-18s = %-40s %s\n", EscapeName(setting.name).c_str(), EscapeName(ValueText(setting)).c_str(),
                remark.c_str());
}

void ShowSettings(const std::vector<ConfigSetting>& settings) {
    const char* section = "";
    // The outer loop follows the schema, so settings print in the order of its keys and not in
    // that of the file. A heading appears when the section changes, so keys of one section must be
    // neighbours in ConfigKeys or the heading would repeat.
    for (const ConfigKey& key : tqlog::ConfigKeys()) {
        if (std::string(section) != key.section) {
            section = key.section;
            std::printf("[%s]\n", section);
        }
        bool any = false;
        for (const ConfigSetting& setting : settings) {
            // Compared by address: a setting points at its entry in the table of ConfigKeys. One
            // key can match several settings, as with the entries of [exeappender].
            if (setting.key != &key) continue;
            ShowLine(setting);
            any = true;
        }
        if (!any && key.field == tqlog::ConfigField::kExeAppender) {
            std::printf("(none: every executable uses default_appender)\n");
        } else if (!any && key.field == tqlog::ConfigField::kModuleLevel) {
            std::printf("(none: every module starts at default_loglevel)\n");
        }
    }
}

// Builds the one object of `-o json`; ordered_json keeps the members in the order they are set.
// search is null when FILE was given: "search" is then an empty array and "level_variable" is left
// out, which differs from null, the value for a variable that is not set.
Json ShowJson(const std::string& path, const std::string& origin, const ConfigSearch* search,
              const std::vector<ConfigSetting>& settings) {
    Json object;
    object["file"] = path.empty() ? Json() : Json(path);
    object["origin"] = origin;
    Json steps = Json::array();
    if (search != nullptr) {
        for (const ConfigStep& step : search->steps) {
            Json item;
            item["place"] = PlaceName(step.place);
            item["path"] = step.path;
            item["outcome"] = StepOutcomeName(step.outcome);
            if (step.outcome == ConfigStep::kPassedOver) item["reason"] = tqlog::FileRefusalText(step.refusal);
            steps.push_back(item);
        }
    }
    object["search"] = steps;
    Json values = Json::array();
    for (const ConfigSetting& setting : settings) {
        Json item;
        item["section"] = setting.key->section;
        item["key"] = setting.name;
        item["value"] = ValueJson(setting);
        item["default"] = !setting.fromFile;
        std::string problem = Problem(*setting.key, setting.value);
        if (setting.fromFile && !problem.empty()) item["note"] = problem;
        values.push_back(item);
    }
    object["settings"] = values;
    if (search != nullptr) {
        const std::string levels = LevelVariable();
        object["level_variable"] = levels.empty() ? Json() : Json(levels);
    }
    return object;
}

// Gives kFailed for two sorts of trouble: problems with the search and with TQLOG_LEVEL, which are
// gathered only without FILE, and findings in the lines of the file. A given file that cannot be
// read is kFailed as well, so the exit code alone does not tell these apart.
int RunConfigCheck(const ConfigOptions& options) {
    std::string path = options.file;
    std::string text;
    std::vector<std::string> problems;
    if (!path.empty()) {
        if (!ReadGivenFile(path, &text)) return kFailed;
    } else {
        ConfigSearch search = SearchAsTheLibrary();
        problems = SearchProblems(search);
        for (const std::string& problem : LevelVariableProblems()) problems.push_back(problem);
        path = search.path;
        text = search.text;
        // Having no file is a normal state and gives kOk. With a problem at hand, such as a
        // TQLOG_CONF that was passed over, the code goes on to print it and fail.
        if (path.empty() && problems.empty()) {
            std::printf("no configuration file, so the library runs on its defaults; it looked for:\n");
            for (const ConfigStep& step : search.steps) std::printf("  %s\n", StepText(step).c_str());
            return kOk;
        }
    }
    for (const std::string& problem : problems) std::printf("%s\n", problem.c_str());
    std::vector<Finding> findings = path.empty() ? std::vector<Finding>() : CheckLines(text);
    for (const Finding& finding : findings) std::printf("%s:%d: %s\n", path.c_str(), finding.line, finding.text.c_str());
    // path is not empty here: without a file and without problems the function has returned above.
    if (findings.empty() && problems.empty()) std::printf("%s: no problems found\n", path.c_str());
    return findings.empty() && problems.empty() ? kOk : kFailed;
}

int RunConfigShow(const ConfigOptions& options) {
    // Tested before a file is opened, so a wrong format gives kUsage even when FILE cannot be
    // read.
    if (options.output != "short" && options.output != "json") {
        std::fprintf(stderr, "tqlogctl: \"%s\" is not an output format of this command (short, json)\n",
                     EscapeName(options.output).c_str());
        return kUsage;
    }
    const bool json = options.output == "json";
    std::string path = options.file;
    std::string origin = "given on the command line";
    std::string text;
    ConfigSearch search;
    if (!path.empty()) {
        if (!ReadGivenFile(path, &text)) return kFailed;
    } else {
        search = SearchAsTheLibrary();
        path = search.path;
        text = search.text;
        origin.clear();
        for (const ConfigStep& step : search.steps) {
            if (step.outcome == ConfigStep::kRead) origin = tqlog::ConfigPlaceText(step.place);
        }
    }
    // No executable is named, so every [exeappender] entry is listed; each
    // executable takes its own.
    std::vector<ConfigSetting> settings;
    // Runs without a file too: the text is then empty, and the settings listed are the defaults.
    tqlog::ParseConfiguration(text, std::string(), &settings);
    if (json) {
        // The -1 puts the object on one line. Paths and values may hold bytes that are not UTF-8;
        // replace puts U+FFFD in their place, where the default handler would throw.
        std::string dump = ShowJson(path, origin, options.file.empty() ? &search : nullptr, settings)
                               .dump(-1, ' ', false, Json::error_handler_t::replace);
        std::printf("%s\n", dump.c_str());
        return kOk;
    }
    if (options.file.empty()) {
        std::printf("looked for, in this order:\n");
        for (std::size_t i = 0; i < search.steps.size(); ++i) {
            std::printf("  %zu. %s\n", i + 1, StepText(search.steps[i]).c_str());
        }
    }
    if (path.empty()) {
        std::printf("file: none, the defaults hold\n");
    } else {
        std::printf("file: %s (%s)\n", path.c_str(), origin.c_str());
    }
    ShowSettings(settings);
    const std::string levels = LevelVariable();
    // With FILE the output is about that file alone, so the variable is left out, as in the JSON.
    if (options.file.empty() && !levels.empty()) {
        std::printf("%s=%s (over the file's levels when a module registers)\n", tqlog::kLevelEnvironmentVariable,
                    EscapeName(levels).c_str());
    }
    return kOk;
}

// The table gives this command kNoRequirement, so no process is opened for it and the context goes
// unused. Declare binds options_ to the parser by reference and keeps pointers to the two
// subcommands, which the parser owns; Run, called after the parse, asks which one was chosen.
class ConfigCommand : public Command {
public:
    void Declare(CLI::App* config, CommandContext*) override {
        // Exactly one of check and show must follow, which lets Run take "not check" to mean show.
        config->require_subcommand(1);
        // Footers are wrapped by hand because WrappingFormatter wraps only descriptions and option
        // texts.
        config->footer(WrapText(std::string("Without FILE, the file the library reads: ") + kSearchRule, 80));
        check_ = config->add_subcommand("check", "Report what the library would ignore or misread");
        check_->footer(WrapText("Reports, with line numbers, unknown sections and keys, repeated keys, lines that "
                                "are no key=value, values that are not numbers or booleans where those are expected "
                                "(an inline comment makes one), values the library clamps, sink values that leave "
                                "the library inert and access groups the machine does not know; without FILE also a "
                                "TQLOG_CONF, or a file, that the library passes over, and parts of TQLOG_LEVEL that "
                                "it ignores. Exit code 1 when it finds anything.",
                                80));
        show_ = config->add_subcommand("show", "Print the file read and every effective setting");
        show_->footer(WrapText("Prints where the library looked for its file and why it passed over each place it "
                               "did not read, which file it reads, and every setting it takes from it, with the "
                               "defaults filled in; without FILE also TQLOG_LEVEL when it is set.",
                               80));
        // Both FILE arguments write the same member; they cannot clash, since only one subcommand
        // is parsed.
        for (CLI::App* command : {check_, show_}) {
            command->add_option("FILE", options_.file, "The file to read (default: the library's)")->type_name("");
        }
        show_->add_option("-o,--output", options_.output, "short (the default) or json (one object)")
            ->type_name("FORMAT");
    }

    int Run(CommandContext&) override {
        return check_->parsed() ? RunConfigCheck(options_) : RunConfigShow(options_);
    }

private:
    ConfigOptions options_;
    CLI::App* check_ = nullptr;
    CLI::App* show_ = nullptr;
};

}  // namespace

std::unique_ptr<Command> MakeConfigCommand() {
    return std::make_unique<ConfigCommand>();
}

}  // namespace tqlogctl

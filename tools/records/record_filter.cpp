#include "records/record_filter.h"

#include <algorithm>
#include <cctype>

#include "exit_codes.h"
#include "records/levels.h"
#include "records/local_time.h"
#include "records/record_format.h"

namespace tqlogctl {

std::string LowerCase(const std::string& text) {
    std::string lower = text;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower;
}

bool RecordFilter::Configure(const FilterOptions& options, std::int64_t now, std::string* error, int* exitCode) {
    *exitCode = kUsage;
    if (!options.level.empty()) {
        if (!ParseLevel(options.level, &minLevel_) || minLevel_ == kLevelOff) {
            *error = "\"" + options.level + "\" is not a record level (trace, debug, info, warn, error, fatal, or 0 to 5)";
            *exitCode = kNotALevel;
            return false;
        }
    }
    modules_.clear();
    std::size_t start = 0;
    while (!options.modules.empty() && start <= options.modules.size()) {
        std::size_t comma = options.modules.find(',', start);
        if (comma == std::string::npos) comma = options.modules.size();
        std::string name = options.modules.substr(start, comma - start);
        if (name.empty()) {
            *error = "--module takes names separated by commas, not \"" + options.modules + "\"";
            return false;
        }
        modules_.push_back(LowerCase(name));
        start = comma + 1;
    }
    if (!options.grep.empty()) {
        try {
            pattern_ = std::make_shared<std::regex>(options.grep, std::regex::ECMAScript);
        } catch (const std::regex_error& failure) {
            *error = "--grep \"" + options.grep + "\" is not a regular expression (" + failure.what() + ")";
            return false;
        }
    }
    hasSince_ = !options.since.empty() && ParseTimePoint(options.since, now, &since_, error);
    if (!options.since.empty() && !hasSince_) {
        *error = "--since: " + *error;
        return false;
    }
    hasUntil_ = !options.until.empty() && ParseTimePoint(options.until, now, &until_, error);
    if (!options.until.empty() && !hasUntil_) {
        *error = "--until: " + *error;
        return false;
    }
    return true;
}

bool RecordFilter::Matches(const TQLogRecord& record) const {
    if (static_cast<int>(record.level) < minLevel_) return false;
    if (hasSince_ && static_cast<std::int64_t>(record.timeSec) < since_) return false;
    if (hasUntil_ && static_cast<std::int64_t>(record.timeSec) > until_) return false;
    if (!modules_.empty() &&
        std::find(modules_.begin(), modules_.end(), LowerCase(RecordModule(record))) == modules_.end()) {
        return false;
    }
    if (pattern_ != nullptr) {
        std::string text = RecordText(record);
        if (!std::regex_search(text, *pattern_)) return false;
    }
    return true;
}

}  // namespace tqlogctl

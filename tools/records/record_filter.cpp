/*
 * Turns the typed options into limits once, then tests each record against them. Configure stops
 * at the first option that does not parse; its exit code is kUsage unless the level or priority is
 * at fault. Matches runs the number comparisons first and the pattern last, so text is searched
 * only for records that passed everything else.
 */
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
    // tolower is undefined for most negative values, which bytes above 127 can give as plain char,
    // hence the unsigned cast.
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
    if (!options.priority.empty() && !ParsePriorityRange(options.priority, &mostSevere_, &leastSevere_)) {
        *error = "\"" + options.priority +
                 "\" is not a priority (emerg, alert, crit, err, warning, notice, info, debug, or 0 to 7; a range "
                 "FROM..TO)";
        *exitCode = kNotALevel;
        return false;
    }
    modules_.clear();
    std::size_t start = 0;
    // start may equal the size, so that a trailing comma yields an empty name and is refused: in
    // "net," start becomes 4 and the last piece is empty. Without one, start ends one past the
    // size and the loop stops.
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
            // A pattern that lower-casing leaves unchanged has no capitals. The test sees escapes
            // too, so \D makes a smart pattern case-sensitive.
            bool ignoreCase = options.grepCase == GrepCase::kIgnore ||
                              (options.grepCase == GrepCase::kSmart && LowerCase(options.grep) == options.grep);
            pattern_ = std::make_shared<std::regex>(
                options.grep, ignoreCase ? std::regex::ECMAScript | std::regex::icase : std::regex::ECMAScript);
        } catch (const std::regex_error& failure) {
            *error = "--grep \"" + options.grep + "\" is not a regular expression (" + failure.what() + ")";
            return false;
        }
    }
    // Shared by both ends: ParseTimePoint resets it, so nothing of since reaches until.
    TimePoint point;
    hasSince_ = !options.since.empty();
    if (hasSince_) {
        if (!ParseTimePoint(options.since, now, &point, error)) {
            *error = "--since: " + *error;
            return false;
        }
        sinceMs_ = point.ms;
    }
    hasUntil_ = !options.until.empty();
    // The end is inclusive: a time ending in 10:00:05 lets 10:00:05.999 through, one ending in
    // 10:00:05.250 stops at that millisecond.
    if (hasUntil_) {
        if (!ParseTimePoint(options.until, now, &point, error)) {
            *error = "--until: " + *error;
            return false;
        }
        // A time to the second takes in that whole second.
        untilMs_ = point.ms + (point.toTheMillisecond ? 0 : 999);
    }
    return true;
}

bool RecordFilter::Matches(const TQLogRecord& record) const {
    if (static_cast<int>(record.level) < minLevel_) return false;
    const int severity = SyslogSeverity(static_cast<int>(record.level));
    // Severities count down as they get worse, so the most severe is the lower bound.
    if (severity < mostSevere_ || severity > leastSevere_) return false;
    const std::int64_t ms = static_cast<std::int64_t>(record.timeSec) * 1000 + record.timeMs % 1000;
    if (hasSince_ && ms < sinceMs_) return false;
    if (hasUntil_ && ms > untilMs_) return false;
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

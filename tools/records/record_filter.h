// Which records a command shows: level, modules, a pattern on the text and
// a time window, all of which must match.
#ifndef TQLOGCTL_RECORDS_RECORD_FILTER_H
#define TQLOGCTL_RECORDS_RECORD_FILTER_H

#include <cstdint>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "tqlog.h"

namespace tqlogctl {

// How --grep treats case: as journalctl does, a pattern without capitals
// ignores it (smart case), unless told otherwise.
enum class GrepCase { kSmart, kSensitive, kIgnore };

// The filter options as typed; empty means "no restriction".
struct FilterOptions {
    std::string level;     // that level and above: a name or 0 to 5
    std::string priority;  // syslog priorities: P or FROM..TO (levels.h)
    std::string modules;   // NAME[,NAME...], without regard to case
    std::string grep;      // an ECMAScript regular expression searched in the text
    GrepCase grepCase = GrepCase::kSmart;
    std::string since;     // a time point (local_time.h)
    std::string until;
};

class RecordFilter {
public:
    // Takes the options; false with *error and the exit code for it (usage
    // or not-a-level) when one of them does not parse. now anchors
    // relative times and "today".
    bool Configure(const FilterOptions& options, std::int64_t now, std::string* error, int* exitCode);

    bool Matches(const TQLogRecord& record) const;

    // The module names asked for, lower-cased; empty for every module.
    const std::vector<std::string>& Modules() const { return modules_; }

private:
    int minLevel_ = 0;
    // The syslog severities let through, most severe first.
    int mostSevere_ = 0;
    int leastSevere_ = 7;
    std::vector<std::string> modules_;
    std::shared_ptr<std::regex> pattern_;
    // Milliseconds since 1970, both ends included.
    bool hasSince_ = false;
    bool hasUntil_ = false;
    std::int64_t sinceMs_ = 0;
    std::int64_t untilMs_ = 0;
};

// Lower-case ASCII, as module names are compared.
std::string LowerCase(const std::string& text);

}  // namespace tqlogctl

#endif

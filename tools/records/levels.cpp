/*
 * Translates between typed names or numbers, record levels and syslog severities by fixed tables.
 * The two scales run in opposite directions: a higher level is more severe, a higher syslog number
 * less. ParsePriorityRange builds on ParseSyslogPriority, which falls back on ParseLevel and
 * SyslogSeverity for level names.
 */
#include "records/levels.h"

#include <cctype>
#include <cstdlib>

namespace tqlogctl {

namespace {

struct NamedLevel {
    const char* name;
    int level;
};

const NamedLevel kNames[] = {{"trace", 0}, {"debug", 1}, {"info", 2},  {"warn", 3},
                             {"warning", 3}, {"error", 4}, {"fatal", 5}, {"off", kLevelOff}};

// Indexed by level, so the order must follow the level numbers. This table includes OFF; the next
// two stop at FATAL, and their functions check for that.
const char* const kDisplayNames[] = {"TRACE", "DEBUG", "INFO", "WARN", "ERROR", "FATAL", "OFF"};
const char* const kPaddedNames[] = {"TRACE", "DEBUG", "INFO ", "WARN ", "ERROR", "FATAL"};
const int kSeverities[] = {7, 7, 6, 4, 3, 2};

const NamedLevel kSyslogNames[] = {{"emerg", 0},   {"alert", 1}, {"crit", 2}, {"err", 3},
                                   {"warning", 4}, {"notice", 5}, {"info", 6}, {"debug", 7}};

}  // namespace

bool ParseLevel(const std::string& text, int* level) {
    if (text.empty()) return false;
    std::string lower;
    for (char c : text) lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    for (const NamedLevel& named : kNames) {
        if (lower == named.name) {
            *level = named.level;
            return true;
        }
    }
    for (char c : lower) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    }
    // Three digits at most keep atoi from overflowing: "002" is 2, "0002" is refused.
    if (lower.size() > 3) return false;
    int value = std::atoi(lower.c_str());
    if (value > kLevelOff) return false;
    *level = value;
    return true;
}

std::string LevelName(int level) {
    if (level >= 0 && level <= kLevelOff) return kDisplayNames[level];
    return std::to_string(level);
}

const char* PaddedLevelName(int level) {
    return level >= 0 && level < kLevelOff ? kPaddedNames[level] : "?    ";
}

int SyslogSeverity(int level) {
    // A level outside the table counts as debug, the least severe.
    return level >= 0 && level < kLevelOff ? kSeverities[level] : 7;
}

bool ParseSyslogPriority(const std::string& text, int* priority) {
    std::string lower;
    for (char c : text) lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    for (const NamedLevel& named : kSyslogNames) {
        if (lower == named.name) {
            *priority = named.level;
            return true;
        }
    }
    if (lower.size() == 1 && lower[0] >= '0' && lower[0] <= '7') {
        *priority = lower[0] - '0';
        return true;
    }
    int level = 0;
    // ParseLevel also takes digits, so the first character must be a letter; otherwise "03" would
    // pass as level 3 and give severity 4. "off" is refused because it has no severity.
    if (lower.empty() || !std::isalpha(static_cast<unsigned char>(lower[0])) || !ParseLevel(lower, &level) ||
        level == kLevelOff) {
        return false;
    }
    *priority = SyslogSeverity(level);
    return true;
}

bool ParsePriorityRange(const std::string& text, int* most, int* least) {
    const std::size_t dots = text.find("..");
    if (dots == std::string::npos) {
        *most = 0;
        return ParseSyslogPriority(text, least);
    }
    int from = 0;
    int to = 0;
    // Both ends must parse, so "..3" fails on its empty start. "debug..err" reads 7 and 3, and the
    // ordering below makes that 3 to 7.
    if (!ParseSyslogPriority(text.substr(0, dots), &from) || !ParseSyslogPriority(text.substr(dots + 2), &to)) {
        return false;
    }
    *most = from < to ? from : to;
    *least = from < to ? to : from;
    return true;
}

}  // namespace tqlogctl

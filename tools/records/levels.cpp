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

const char* const kDisplayNames[] = {"TRACE", "DEBUG", "INFO", "WARN", "ERROR", "FATAL", "OFF"};
const char* const kPaddedNames[] = {"TRACE", "DEBUG", "INFO ", "WARN ", "ERROR", "FATAL"};
const int kSeverities[] = {7, 7, 6, 4, 3, 2};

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
    return level >= 0 && level < kLevelOff ? kSeverities[level] : 7;
}

}  // namespace tqlogctl

/*
 * Cuts the variable's text at its commas and files each trimmed part as a bare level or a named
 * one; a rejected part changes nothing and does not stop those after it.
 */
#include "core/level_environment.h"

#include "sinks/module_names.h"

namespace tqlog {

namespace {

std::string TrimBlanks(const std::string& text) {
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return std::string();
    // The early return guarantees a non-blank here, so the backward search cannot fail: " a b "
    // gives 3 - 1 + 1 = 3 characters, "a b".
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// One part, into overrides; false when it is none that counts.
bool TakePart(const std::string& part, LevelOverrides* overrides) {
    const std::size_t equals = part.find('=');
    long level = 0;
    if (equals == std::string::npos) {
        if (!ParseConfigLevel(part, &level)) return false;
        overrides->everyModule = true;
        overrides->everyLevel = level;
        return true;
    }
    // Trimmed before the cut, so leading blanks do not use up the name's characters.
    const std::string name = TrimBlanks(part.substr(0, equals)).substr(0, kModuleNameChars);
    if (name.empty() || !ParseConfigLevel(TrimBlanks(part.substr(equals + 1)), &level)) return false;
    overrides->modules[name] = level;
    return true;
}

}  // namespace

LevelOverrides ParseLevelOverrides(const std::string& text, std::vector<std::string>* ignored) {
    LevelOverrides overrides;
    std::size_t start = 0;
    // With <=, "warn," gets a last, empty pass at start 5; start then becomes 6 and ends the loop.
    while (start <= text.size()) {
        std::size_t comma = text.find(',', start);
        if (comma == std::string::npos) comma = text.size();
        const std::string part = TrimBlanks(text.substr(start, comma - start));
        // An empty part (a doubled or trailing comma) says nothing.
        if (!part.empty() && !TakePart(part, &overrides) && ignored != nullptr) ignored->push_back(part);
        start = comma + 1;
    }
    return overrides;
}

}  // namespace tqlog

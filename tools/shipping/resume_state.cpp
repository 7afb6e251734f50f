/*
 * Keeps one cursor per host in memory and mirrors them to a small text file. Load fills the map
 * from the file, Find and Set work on the map alone, and Save writes it back when something
 * changed. Load has to come first, because it also sets the path that Save writes to.
 */
#include "shipping/resume_state.h"

#include <sstream>

#include "platform/files.h"

namespace tqlogctl {

namespace {

const char kHeader[] = "# tqlogctl resume points: the cursor of the last record of each host\n";

}  // namespace

bool ResumeState::Load(const std::string& path, std::string* error) {
    path_ = path;
    entries_.clear();
    std::string content;
    bool missing = false;
    existed_ = false;
    // A failed read still counts as success when missing was set: the state is then empty and
    // existed_ stays false.
    if (!ReadWholeFile(path, &content, &missing, error)) return missing;
    existed_ = true;
    std::istringstream lines(content);
    int number = 0;
    for (std::string line; std::getline(lines, line);) {
        ++number;
        if (line.empty() || line[0] == '#') continue;
        if (line.compare(0, 5, "size=") == 0 && line.size() > 5 && line.size() < 25 &&
            line.find_first_not_of("0123456789", 5) == std::string::npos) {
            outputSize_ = std::stoll(line.substr(5));
            continue;
        }
        Cursor cursor;
        if (!ParseCursor(line, &cursor)) {
            *error = path + ":" + std::to_string(number) + ": not a cursor of this tool";
            return false;
        }
        entries_[Key(cursor.pid, cursor.regionStart)] = {cursor, line};
    }
    return true;
}

const Cursor* ResumeState::Find(int pid, unsigned regionStart) const {
    auto entry = entries_.find(Key(pid, regionStart));
    return entry == entries_.end() ? nullptr : &entry->second.first;
}

bool ResumeState::Set(const std::string& cursorText) {
    Cursor cursor;
    if (cursorText.empty() || !ParseCursor(cursorText, &cursor)) return false;
    auto known = entries_.find(Key(cursor.pid, cursor.regionStart));
    if (known != entries_.end() && known->second.second == cursorText) return false;
    // A new run of a process replaces the cursors of earlier runs under its id.
    if (known == entries_.end()) {
        // The pair orders by process id first, so this range covers every region start of the
        // process: with (42, 500) kept, a cursor for (42, 900) removes it and leaves 41 and 43
        // alone.
        auto first = entries_.lower_bound(Key(cursor.pid, 0));
        auto last = entries_.upper_bound(Key(cursor.pid, ~0u));
        entries_.erase(first, last);
    }
    entries_[Key(cursor.pid, cursor.regionStart)] = {cursor, cursorText};
    changed_ = true;
    return true;
}

bool ResumeState::Save(std::string* error) {
    if (!changed_) return true;
    std::string content = kHeader;
    if (outputSize_ >= 0) content += "size=" + std::to_string(outputSize_) + "\n";
    // The text goes out as it was read or set, not rebuilt from the parsed cursor.
    for (const auto& entry : entries_) content += entry.second.second + "\n";
    if (!ReplaceFileDurably(path_, content, error)) return false;
    // Cleared only after the file was replaced, so a failed save is tried again by the next call.
    changed_ = false;
    return true;
}

}  // namespace tqlogctl

/*
 * Turns what a user typed for a module into a module id of the attached process, and explains the
 * failure when nothing fits. The lookup and the error report both start from the list of names
 * read from the control block, in which the position is the id. Each call reads that list anew, so
 * the ring must be attached beforehand. The report also measures how far the typed text is from
 * each name, to suggest a likely one.
 */
#include "commands/module_lookup.h"

#include <algorithm>
#include <cstdio>

#include "exit_codes.h"
#include "records/escape.h"
#include "records/record_filter.h"
#include "records/record_format.h"

namespace tqlogctl {

namespace {

// Edits between two names: how close a mistyped name is.
std::size_t EditDistance(const std::string& a, const std::string& b) {
    // One row of the usual edit-distance table is enough: row[j] holds the distance between the
    // part of a read so far and the first j characters of b.
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            std::size_t above = row[j];
            // Takes the cheapest of deleting, inserting and replacing. The old row[j] must be
            // saved beforehand, as it is the diagonal of the next column. "net" to "nat" gives 1,
            // "ent" to "net" gives 2.
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

}  // namespace

std::vector<std::string> ModuleNames(Ring& ring) {
    std::vector<std::string> names;
    TQLogRegionInfo info{};
    if (!ring.Info(&info)) return names;
    ITQLOGReader* reader = ring.Reader();
    // The count comes from shared memory, so it is held between 0 and TQLOG_NO_MODULE before it is
    // used as a loop bound.
    int count = std::min(std::max(info.moduleCount, 0), TQLOG_NO_MODULE);
    for (int id = 0; id < count; ++id) {
        const ModuleEntry* entry = reader->GetModuleEntry(static_cast<unsigned char>(id));
        // An entry that is null still adds an empty name, which keeps position and id equal. The
        // length limit covers a name that fills its field without a closing zero.
        names.push_back(entry != nullptr ? BoundedString(entry->name, sizeof(entry->name)) : std::string());
    }
    return names;
}

bool FindModule(Ring& ring, const std::string& text, unsigned char* module) {
    std::vector<std::string> names = ModuleNames(ring);
    auto exact = std::find(names.begin(), names.end(), text);
    if (exact == names.end()) {
        exact = std::find_if(names.begin(), names.end(),
                             [&text](const std::string& name) { return LowerCase(name) == LowerCase(text); });
    }
    if (exact != names.end()) {
        *module = static_cast<unsigned char>(exact - names.begin());
        return true;
    }
    // Names were tried first, so a module called "7" wins over id 7. Three digits at most keep
    // std::stoi within range, and "007" means 7.
    if (!text.empty() && text.size() <= 3 && text.find_first_not_of("0123456789") == std::string::npos) {
        std::size_t id = static_cast<std::size_t>(std::stoi(text));
        if (id < names.size()) {
            *module = static_cast<unsigned char>(id);
            return true;
        }
    }
    return false;
}

int ReportUnknownModule(Ring& ring, const std::string& text) {
    const int pid = ring.Origin().pid;
    std::vector<std::string> names = ModuleNames(ring);
    std::string list;
    std::string nearest;
    std::size_t best = 3;  // closer than three edits counts as a likely typo
    for (const std::string& name : names) {
        list += (list.empty() ? "" : ", ") + EscapeName(name);
        std::size_t distance = EditDistance(LowerCase(name), LowerCase(text));
        // Strictly smaller, so of two equally close names the one with the lower id is suggested.
        if (distance < best) {
            best = distance;
            nearest = name;
        }
    }
    std::fprintf(stderr, "tqlogctl: process %d has no module \"%s\"", pid, EscapeName(text).c_str());
    if (!nearest.empty()) std::fprintf(stderr, "; did you mean \"%s\"?", EscapeName(nearest).c_str());
    std::fprintf(stderr, "\ntqlogctl: its modules: %s\n", list.empty() ? "(none)" : list.c_str());
    return kNoModule;
}

}  // namespace tqlogctl

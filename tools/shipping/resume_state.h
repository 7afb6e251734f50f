// The state file of record --state and forward --state: per host (one run
// of one process), the cursor (records/cursor.h) of the last record written
// or delivered, so that a restarted recorder or forwarder goes on after it.
#ifndef TQLOGCTL_SHIPPING_RESUME_STATE_H
#define TQLOGCTL_SHIPPING_RESUME_STATE_H

#include <map>
#include <string>
#include <utility>

#include "records/cursor.h"

namespace tqlogctl {

class ResumeState {
public:
    // Reads the file; one that does not exist yet is an empty state. False
    // with the reason in *error for a file that cannot be read or holds a
    // line that is no cursor.
    bool Load(const std::string& path, std::string* error);

    // Whether the file existed when it was loaded.
    bool Existed() const { return existed_; }
    // Makes the next Save write the file.
    void MarkChanged() { changed_ = true; }

    // The cursor kept for this run of the process, or null.
    const Cursor* Find(int pid, unsigned regionStart) const;
    // Keeps a cursor (text from Ring::LastCursor; empty is ignored) for its
    // host, in place of the one before; whether anything changed.
    bool Set(const std::string& cursorText);

    // The size the output file had when the state was saved (record), -1
    // when none is kept; a recorder cuts what lies beyond it, records that
    // are written again.
    long long OutputSize() const { return outputSize_; }
    void SetOutputSize(long long size) {
        changed_ = changed_ || size != outputSize_;
        outputSize_ = size;
    }

    // Writes the file when anything was set since the last save (durably:
    // platform/files.h). False with the reason in *error.
    bool Save(std::string* error);

private:
    using Key = std::pair<int, unsigned>;
    std::string path_;
    std::map<Key, std::pair<Cursor, std::string>> entries_;
    bool changed_ = false;
    bool existed_ = false;
    long long outputSize_ = -1;
};

}  // namespace tqlogctl

#endif

/*
 * Copies a process's ring into a file through the shared reader, which must already be attached.
 * The file is opened before the ring is followed, so a bad path fails early. FollowRing then
 * passes records to a callback that filters, formats and appends them.
 */
#include "record.h"

#include <cstdio>

#include "record_platform.h"
#include "ring_follow.h"

namespace tqlogctl {

int RunRecorder(const RecorderOptions& options, const volatile std::sig_atomic_t* stop) {
    RecordFile file;
    std::string error;
    if (!file.Open(options.path, options.append, &error)) {
        std::fprintf(stderr, "tqlogctl: cannot open %s: %s\n", options.path.c_str(), error.c_str());
        return 1;
    }
    unsigned long long recorded = 0;
    getTQLOGReader()->Rewind();
    FollowResult result = FollowRing(options.processId, stop, [&](const TQLogRecord& record) {
        // A filtered record returns true like a written one, but is not counted; false is kept for
        // a failed write.
        if (options.keep && !options.keep(record)) return true;
        if (!file.Append(options.format(record), &error)) {
            std::fprintf(stderr, "tqlogctl: cannot write %s: %s\n", options.path.c_str(), error.c_str());
            return false;
        }
        ++recorded;
        return true;
    });
    if (!result.completed) return 1;
    // Overwritten records are only reported; the result is still 0.
    if (result.overwritten != 0) {
        std::fprintf(stderr, "recorded %llu records; %u were overwritten before they were read\n", recorded,
                     result.overwritten);
    }
    return 0;
}

}  // namespace tqlogctl

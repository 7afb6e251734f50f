#include "records/merge.h"

#include <cstdint>

namespace tqlogctl {

namespace {

std::uint64_t TimeKey(const TQLogRecord& record) {
    return static_cast<std::uint64_t>(record.timeSec) * 1000 + record.timeMs % 1000;
}

}  // namespace

std::vector<SourcedRecord> MergeByTime(std::vector<std::vector<SourcedRecord>> runs) {
    std::size_t total = 0;
    for (const auto& run : runs) total += run.size();
    std::vector<SourcedRecord> merged;
    merged.reserve(total);
    std::vector<std::size_t> heads(runs.size(), 0);
    // A scan of the heads per record: the runs are the rings of one command,
    // a handful to a few dozen.
    while (merged.size() < total) {
        std::size_t best = runs.size();
        for (std::size_t i = 0; i < runs.size(); ++i) {
            if (heads[i] == runs[i].size()) continue;
            if (best == runs.size() || TimeKey(runs[i][heads[i]].record) < TimeKey(runs[best][heads[best]].record)) {
                best = i;
            }
        }
        merged.push_back(std::move(runs[best][heads[best]++]));
    }
    return merged;
}

}  // namespace tqlogctl

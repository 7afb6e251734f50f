#include "record.h"

#include <cstdio>

#include "ctl_platform.h"
#include "record_platform.h"

namespace tqlogctl {

namespace {

// How long the recorder waits for new records (or the end of the process)
// before it looks at the ring again.
constexpr int kPollMs = 20;
// A record the reader refuses is looked at again after this pause: one that
// was caught while it was written passes then.
constexpr int kRetryMs = 5;

enum class Drain { kEnd, kWriteFailed };

class Recorder {
public:
    explicit Recorder(const RecordOptions& options) : options_(options) {}

    bool Open() {
        std::string error;
        if (file_.Open(options_.path, options_.append, &error)) return true;
        std::fprintf(stderr, "tqlogctl: cannot open %s: %s\n", options_.path.c_str(), error.c_str());
        return false;
    }

    // Writes the records from the cursor to the end of the data.
    Drain WriteAvailable() {
        for (;;) {
            TQLogRecord record;
            int result = getTQLOGReaderRecord(&record);
            if (result == 0) return Drain::kEnd;
            if (result < 0) {
                if (!Recover()) return Drain::kEnd;
                continue;
            }
            refusedInARow_ = 0;
            if (options_.keep && !options_.keep(record)) continue;
            std::string error;
            if (!file_.Append(options_.format(record), &error)) {
                std::fprintf(stderr, "tqlogctl: cannot write %s: %s\n", options_.path.c_str(), error.c_str());
                return Drain::kWriteFailed;
            }
            ++recorded_;
        }
    }

    unsigned long long Recorded() const { return recorded_; }

private:
    // A refused record: once more after a pause, then (overwritten while it
    // was read) from the oldest record the ring still keeps, and when even
    // that is refused, from the newest. False when the caller should wait for
    // new records.
    bool Recover() {
        ++refusedInARow_;
        if (refusedInARow_ == 1) {
            SleepMs(kRetryMs);
            return true;
        }
        if (refusedInARow_ == 2) {
            getTQLOGReader()->Rewind();
            return true;
        }
        std::fprintf(stderr, "tqlogctl: the ring holds a damaged record; going on with the newest\n");
        getTQLOGReader()->SeekToEnd();
        refusedInARow_ = 0;
        return false;
    }

    const RecordOptions& options_;
    RecordFile file_;
    unsigned long long recorded_ = 0;
    int refusedInARow_ = 0;
};

}  // namespace

int RunRecorder(const RecordOptions& options, const volatile std::sig_atomic_t* stop) {
    ProcessWatch watch;
    watch.Open(options.processId);
    Recorder recorder(options);
    if (!recorder.Open()) return 1;

    getTQLOGReader()->Rewind();
    for (;;) {
        // The end is seen before the last look at the ring: whatever the
        // process wrote before it ended is read then.
        bool ended = watch.WaitForEnd(0) || (stop != nullptr && *stop != 0);
        if (recorder.WriteAvailable() == Drain::kWriteFailed) return 1;
        if (ended) break;
        watch.WaitForEnd(kPollMs);
    }

    unsigned int overwritten = getTQLOGReaderSkipped();
    if (overwritten != 0) {
        std::fprintf(stderr, "recorded %llu records; %u were overwritten before they were read\n",
                     recorder.Recorded(), overwritten);
    }
    return 0;
}

}  // namespace tqlogctl

#include "record_stream.h"

#include <csignal>
#include <cstdio>
#include <set>

#include "ctl_platform.h"
#include "escape.h"
#include "exit_codes.h"
#include "process_select.h"

namespace tqlogctl {

namespace {

constexpr int kFollowPollMs = 100;
constexpr int kRetryDamagedMs = 10;
constexpr int kWaitForProcessMs = 200;

volatile std::sig_atomic_t g_interrupted = 0;

extern "C" void OnInterrupt(int) {
    g_interrupted = 1;
}

}  // namespace

StreamEnd ReadAvailable(const RecordSink& sink, const RecordSource& source) {
    TQLogRecord record;
    for (;;) {
        int result = getTQLOGReaderRecord(&record);
        if (result == 0) return StreamEnd::kEnd;
        if (result < 0) return StreamEnd::kDamaged;
        if (!sink(record, source)) return StreamEnd::kStopped;
    }
}

void ReportSkipped(unsigned* reported) {
    unsigned skipped = getTQLOGReaderSkipped();
    if (skipped == *reported) return;
    std::fflush(stdout);
    std::fprintf(stderr, "tqlogctl: %u records were overwritten before they could be read\n", skipped - *reported);
    *reported = skipped;
}

void StopOnInterrupt() {
    std::signal(SIGINT, OnInterrupt);
    std::signal(SIGTERM, OnInterrupt);
}

bool Interrupted() {
    return g_interrupted != 0;
}

int WaitForProcessNamed(const std::string& name, int exceptPid) {
    std::set<int> refused;
    while (!Interrupted()) {
        for (int pid : ProcessesNamed(name)) {
            if (pid == exceptPid || refused.count(pid) != 0) continue;
            ITQLOGReader* reader = getTQLOGReader();
            // A host just starting may not have its block ready yet: the next
            // round tries again.
            if (reader == nullptr || !reader->Attach(pid)) continue;
            if (reader->GetRingSize() <= 0) {
                RequireRing(reader, pid);
                refused.insert(pid);
                continue;
            }
            return pid;
        }
        SleepMs(kWaitForProcessMs);
    }
    return 0;
}

int FollowRecords(const RecordSource& first, const FollowSettings& settings, const RecordSink& sink) {
    RecordSource source = first;
    unsigned reported = getTQLOGReaderSkipped();
    bool retried = false;
    auto batch = [&]() {
        StreamEnd end = ReadAvailable(sink, source);
        bool kept = end != StreamEnd::kStopped && (!settings.afterBatch || settings.afterBatch());
        ReportSkipped(&reported);
        return kept ? end : StreamEnd::kStopped;
    };
    while (!Interrupted()) {
        StreamEnd end = batch();
        if (end == StreamEnd::kStopped) return kFailed;
        if (end == StreamEnd::kDamaged) {
            // Once the writer has moved on, the reader leaves a damaged
            // record by itself (for the oldest one kept); one it still
            // refuses after a pause lies in a ring at rest, and reading goes
            // on behind the newest record.
            if (retried) {
                // Attaching afresh tells a damaged record from a region that
                // can no longer be read at all (its object was cut short).
                ITQLOGReader* reader = getTQLOGReader();
                if (reader == nullptr || !reader->Attach(source.pid)) {
                    std::fprintf(stderr, "tqlogctl: the region of process %d can no longer be read\n",
                                 source.pid);
                    return kFailed;
                }
                std::fprintf(stderr, "tqlogctl: a damaged record; going on with the newest\n");
                reader->SeekToEnd();
                reported = getTQLOGReaderSkipped();
                retried = false;
            } else {
                retried = true;
            }
        } else {
            retried = false;
            if (!ProcessAlive(source.pid)) {
                // The reader keeps the region mapped: the last records are
                // still there.
                if (batch() == StreamEnd::kStopped) return kFailed;
                std::fprintf(stderr, "tqlogctl: process %d has ended\n", source.pid);
                if (!settings.sameName) return kOk;
                std::fprintf(stderr, "tqlogctl: waiting for the next process named \"%s\"\n",
                             EscapeName(source.exe).c_str());
                int next = WaitForProcessNamed(source.exe, source.pid);
                if (next == 0) return kOk;
                source.pid = next;
                std::fprintf(stderr, "tqlogctl: following process %d\n", next);
                getTQLOGReader()->Rewind();
                reported = 0;
                continue;
            }
        }
        SleepMs(retried ? kRetryDamagedMs : kFollowPollMs);
    }
    return kOk;
}

}  // namespace tqlogctl

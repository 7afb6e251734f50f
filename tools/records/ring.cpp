#include "records/ring.h"

namespace tqlogctl {

std::unique_ptr<Ring> Ring::Create() {
    ITQLOGReader* reader = getTQLOGReaderNew();
    if (reader == nullptr) return nullptr;
    return std::unique_ptr<Ring>(new Ring(reader));
}

Ring::~Ring() {
    // Lets go of the region: the region of a process that has ended goes
    // with its last holder.
    releaseTQLOGReader(reader_);
}

bool Ring::Attach(int pid) {
    if (!reader_->Attach(pid)) return false;
    origin_.pid = pid;
    TQLogRegionInfo info{};
    origin_.regionStart = Info(&info) ? info.startTime : 0;
    reportedSkips_ = 0;
    lastMs_ = ~0ull;
    watch_.Open(pid);
    return true;
}

void Ring::Rewind() {
    reader_->Rewind();
    lastMs_ = ~0ull;
}

void Ring::SeekToEnd() {
    reader_->SeekToEnd();
    lastMs_ = ~0ull;
}

int Ring::Read(TQLogRecord* record) {
    int result = getTQLOGReaderRecordOf(reader_, record);
    if (result > 0) {
        const unsigned long long ms = record->timeSec * 1000ull + record->timeMs % 1000;
        origin_.sameTimeIndex = ms == lastMs_ ? origin_.sameTimeIndex + 1 : 0;
        lastMs_ = ms;
    }
    return result;
}

bool Ring::Info(TQLogRegionInfo* info) {
    return getTQLOGReaderInfoOf(reader_, info) == 0;
}

unsigned Ring::Skipped() {
    return getTQLOGReaderSkippedOf(reader_);
}

unsigned Ring::TakeNewSkips() {
    unsigned skipped = Skipped();
    unsigned fresh = skipped - reportedSkips_;
    reportedSkips_ = skipped;
    return fresh;
}

}  // namespace tqlogctl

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
    reportedSkips_ = 0;
    watch_.Open(pid);
    return true;
}

int Ring::Read(TQLogRecord* record) {
    return getTQLOGReaderRecordOf(reader_, record);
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

// Reading the attached ring: text lines through ITQLOGReader, and records
// with their fields for tools that format them themselves.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "reader/reader.h"
#include "tqlog.h"
#include "util/level_names.h"
#include "util/shared_access.h"
#include "util/time_value.h"

namespace tqlog {

// Adds the whole seconds of the record's timeMs to the region's start time: a start of 1000 and a
// timeMs of 2500 give 1002. The callers take the remaining 500 ms with timeMs % 1000.
std::int64_t CTQLOGReaderImp::RecordSeconds(const RingRecordCopy& record) const {
    // Unsigned arithmetic: a hostile startTime must not overflow.
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(LoadStartTime(control_)) +
                                     record.timeMs / 1000u);
}

// True means either a line or the end of the data. At the end the buffer is left untouched, so a
// caller that must tell the two apart has to clear it beforehand.
bool CTQLOGReaderImp::ReadLine(char* buffer, int size) {
    if (control_ == nullptr || buffer == nullptr || size <= 0) return false;
    if (ringSize_ == 0) return true;

    RingRecordCopy record;
    // Next moves the cursor past the record it copies, so a line cut short by a small buffer
    // cannot be read again without moving the cursor back.
    switch (cursor_.Next(&record)) {
    case RingRead::kEnd:
        return true;
    case RingRead::kDamaged:
        // The cursor stays on the damaged record, so later calls can fail on it again until the
        // cursor resynchronises or is moved.
        return false;
    case RingRead::kRecord:
        break;
    }

    std::tm local{};
    LocalTime64(RecordSeconds(record), &local);
    std::string name = ReadEntryName(control_, record.moduleId);

    char line[512];
    // The level is a safe index only because ReadRingRecord reports a level above
    // TQLOG_LEVEL_FATAL as damaged.
    int length = std::snprintf(line, sizeof(line), "[%s %s %02u-%02u %02u:%02u:%02u.%03u] %s",
                               kLevelNames[record.level], name.c_str(),
                               static_cast<unsigned>(local.tm_mon + 1),
                               static_cast<unsigned>(local.tm_mday),
                               static_cast<unsigned>(local.tm_hour),
                               static_cast<unsigned>(local.tm_min),
                               static_cast<unsigned>(local.tm_sec),
                               static_cast<unsigned>(record.timeMs % 1000u), record.text);
    if (length < 0) return false;
    // snprintf returns the length the full line would have had, so without this clamp the copies
    // below could read past line.
    if (length >= static_cast<int>(sizeof(line))) length = static_cast<int>(sizeof(line)) - 1;

    // At most size bytes; a shorter line is padded with NULs, a longer one
    // fills the buffer without a terminator.
    if (length >= size) {
        std::memcpy(buffer, line, static_cast<std::size_t>(size));
    } else {
        std::memcpy(buffer, line, static_cast<std::size_t>(length));
        std::memset(buffer + length, 0, static_cast<std::size_t>(size - length));
    }
    return true;
}

// Returns 1 for a record, 0 at the end of the data and -1 on failure; out is written only for 1.
// It advances the same cursor as ReadLine, so a record taken by one is not seen by the other.
int CTQLOGReaderImp::ReadRecord(TQLogRecord* out) {
    if (control_ == nullptr || out == nullptr) return -1;
    if (ringSize_ == 0) return 0;
    RingRecordCopy record;
    switch (cursor_.Next(&record)) {
    case RingRead::kEnd:
        return 0;
    case RingRead::kDamaged:
        return -1;
    case RingRead::kRecord:
        break;
    }
    // The zero fill terminates the strings: the name copy stops one byte short of its field, and
    // the text copy brings no NUL of its own.
    std::memset(out, 0, sizeof(*out));
    out->timeSec = static_cast<unsigned int>(RecordSeconds(record));
    out->timeMs = record.timeMs % 1000u;
    out->level = record.level;
    out->module = record.moduleId;
    out->length = record.length;
    std::string name = ReadEntryName(control_, record.moduleId);
    std::memcpy(out->moduleName, name.data(), std::min(name.size(), sizeof(out->moduleName) - 1));
    std::memcpy(out->text, record.text, record.length);
    return 1;
}

// Leaves the cursor alone and also works without a ring. The ring size is the reader's own value,
// while the start time and module count are loaded from the shared block at each call.
int CTQLOGReaderImp::ReadInfo(TQLogRegionInfo* info) {
    if (control_ == nullptr || info == nullptr) return -1;
    info->startTime = static_cast<unsigned int>(LoadStartTime(control_));
    info->ringSize = ringSize_;
    info->moduleCount = LoadShared(&control_->moduleCount);
    return 0;
}

// Includes the records a seek found overwritten, not just those lost while reading.
unsigned int CTQLOGReaderImp::Skipped() const {
    return cursor_.Skipped();
}

// Numbers the record the next read is due to return; passing it to SeekSequence later resumes
// there. 0 is also a valid number, so it does not prove that nothing is attached.
unsigned int CTQLOGReaderImp::Sequence() const {
    return control_ == nullptr ? 0 : cursor_.Sequence();
}

// *lost is cleared before any check, so it is defined on every return, failures included.
int CTQLOGReaderImp::SeekSequence(unsigned int sequence, unsigned int* lost) {
    std::uint32_t dropped = 0;
    if (lost != nullptr) *lost = 0;
    if (control_ == nullptr || ringSize_ == 0) return -1;
    // Numbers go round modulo 2^31, so the top bit is dropped: 0x80000005 seeks record 5.
    switch (cursor_.SeekToSequence(sequence & kSequenceMask, &dropped)) {
    case RingCursor::SeekResult::kPlaced:
        return 0;
    case RingCursor::SeekResult::kOverwritten:
        // Seeking record 10 when the oldest kept is 14 leaves the cursor at 14 and reports 4 lost.
        if (lost != nullptr) *lost = dropped;
        return 1;
    case RingCursor::SeekResult::kAhead:
        return -2;
    case RingCursor::SeekResult::kNotNow:
        break;
    }
    // The cursor has not moved and the same seek may succeed on a later call, unlike -2, where the
    // ring has not written that number yet.
    return -3;
}

}  // namespace tqlog

namespace {

// Every reader the library hands out is a CTQLOGReaderImp; the cast keeps
// the interface's slot order untouched.
tqlog::CTQLOGReaderImp* ImpOf(ITQLOGReader* reader) {
    return static_cast<tqlog::CTQLOGReaderImp*>(reader);
}

}  // namespace

extern "C" TQLOG_API int getTQLOGReaderRecordOf(ITQLOGReader* reader, TQLogRecord* record) {
    return reader == nullptr ? -1 : ImpOf(reader)->ReadRecord(record);
}

extern "C" TQLOG_API int getTQLOGReaderInfoOf(ITQLOGReader* reader, TQLogRegionInfo* info) {
    return reader == nullptr ? -1 : ImpOf(reader)->ReadInfo(info);
}

extern "C" TQLOG_API unsigned int getTQLOGReaderSkippedOf(ITQLOGReader* reader) {
    return reader == nullptr ? 0 : ImpOf(reader)->Skipped();
}

extern "C" TQLOG_API unsigned int getTQLOGReaderSequenceOf(ITQLOGReader* reader) {
    return reader == nullptr ? 0 : ImpOf(reader)->Sequence();
}

extern "C" TQLOG_API int seekTQLOGReaderSequenceOf(ITQLOGReader* reader, unsigned int sequence,
                                                   unsigned int* lost) {
    // SeekSequence is not reached without a reader, so *lost is cleared here to keep the same
    // promise.
    if (reader == nullptr) {
        if (lost != nullptr) *lost = 0;
        return -1;
    }
    return ImpOf(reader)->SeekSequence(sequence, lost);
}

// Shares the cursor of the getInst() reader with everything else that reads through it. A null
// instance is caught by the Of variant and gives -1.
extern "C" TQLOG_API int getTQLOGReaderRecord(TQLogRecord* record) {
    return getTQLOGReaderRecordOf(ITQLOGReader::getInst(), record);
}

extern "C" TQLOG_API int getTQLOGReaderInfo(TQLogRegionInfo* info) {
    return getTQLOGReaderInfoOf(ITQLOGReader::getInst(), info);
}

extern "C" TQLOG_API unsigned int getTQLOGReaderSkipped(void) {
    return getTQLOGReaderSkippedOf(ITQLOGReader::getInst());
}

// Structured access to the reader of the process, for tools that format
// records themselves.
#include "reader/reader.h"
#include "tqlog.h"

namespace {

// The exported reader is always a CTQLOGReaderImp; the cast keeps the
// interface's slot order untouched.
tqlog::CTQLOGReaderImp* ProcessReader() {
    return static_cast<tqlog::CTQLOGReaderImp*>(ITQLOGReader::getInst());
}

}  // namespace

extern "C" TQLOG_API int getTQLOGReaderRecord(TQLogRecord* record) {
    tqlog::CTQLOGReaderImp* reader = ProcessReader();
    return reader == nullptr ? -1 : reader->ReadRecord(record);
}

extern "C" TQLOG_API int getTQLOGReaderInfo(TQLogRegionInfo* info) {
    tqlog::CTQLOGReaderImp* reader = ProcessReader();
    return reader == nullptr ? -1 : reader->ReadInfo(info);
}

extern "C" TQLOG_API unsigned int getTQLOGReaderSkipped(void) {
    tqlog::CTQLOGReaderImp* reader = ProcessReader();
    return reader == nullptr ? 0 : reader->Skipped();
}

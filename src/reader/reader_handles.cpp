// Temporary: reader handles for tqlogctl until the library's own land. Each
// handle is a reader object of its own, attached to its own region.
#include <new>

#include "reader/reader.h"
#include "tqlog.h"

namespace {

tqlog::CTQLOGReaderImp* AsImp(ITQLOGReader* reader) {
    return static_cast<tqlog::CTQLOGReaderImp*>(reader);
}

}  // namespace

extern "C" TQLOG_API ITQLOGReader* getTQLOGReaderNew(void) {
    return new (std::nothrow) tqlog::CTQLOGReaderImp();
}

extern "C" TQLOG_API void releaseTQLOGReader(ITQLOGReader* reader) {
    delete AsImp(reader);
}

extern "C" TQLOG_API int getTQLOGReaderRecordOf(ITQLOGReader* reader, TQLogRecord* record) {
    return reader == nullptr ? -1 : AsImp(reader)->ReadRecord(record);
}

extern "C" TQLOG_API int getTQLOGReaderInfoOf(ITQLOGReader* reader, TQLogRegionInfo* info) {
    return reader == nullptr ? -1 : AsImp(reader)->ReadInfo(info);
}

extern "C" TQLOG_API unsigned int getTQLOGReaderSkippedOf(ITQLOGReader* reader) {
    return reader == nullptr ? 0 : AsImp(reader)->Skipped();
}

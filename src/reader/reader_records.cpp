// Structured access to the reader of the process.
#include "tqlog.h"

extern "C" TQLOG_API int getTQLOGReaderRecord(TQLogRecord* record) {
    (void)record;
    return -1;
}

extern "C" TQLOG_API int getTQLOGReaderInfo(TQLogRegionInfo* info) {
    (void)info;
    return -1;
}

extern "C" TQLOG_API unsigned int getTQLOGReaderSkipped(void) {
    return 0;
}

/*
 * Binds a copy of the format options into a formatter, and passes formatted records to the output,
 * counting only successful writes.
 */
#include "records/pipeline.h"

namespace tqlogctl {

RecordFormatter TextFormatter(const FormatOptions& format) {
    return [format](const TQLogRecord& record, const RecordSource& source) {
        return FormatRecord(record, source, format);
    };
}

bool RecordPipeline::Write(const TQLogRecord& record, const RecordSource& source) {
    if (!output_->Write(format_(record, source))) return false;
    ++written_;
    return true;
}

}  // namespace tqlogctl

// The one way records go out: from a ring through the filters and a format
// to an output. tail, dump, record and forward differ only in the pieces
// they put in.
#ifndef TQLOGCTL_RECORDS_PIPELINE_H
#define TQLOGCTL_RECORDS_PIPELINE_H

#include <cstdint>
#include <functional>
#include <string>

#include "records/record_filter.h"
#include "records/record_format.h"
#include "tqlog.h"

namespace tqlogctl {

// Where formatted records go: a file or standard output, a syslog sender.
class RecordOutput {
public:
    virtual ~RecordOutput() = default;
    // Whether another record may be written now; false holds records back
    // in their rings (a receiver that takes no more for the moment).
    virtual bool Ready() { return true; }
    // Writes one formatted record; false when the output has failed.
    virtual bool Write(const std::string& bytes) = 0;
    // After each batch of records (flush, send); false when it has failed.
    virtual bool EndOfBatch() { return true; }
};

// The bytes of one record, line ends or framing included.
using RecordFormatter = std::function<std::string(const TQLogRecord& record, const RecordSource& source)>;

// The text formats of tail, dump and record (record_format.h).
RecordFormatter TextFormatter(const FormatOptions& format);

class RecordPipeline {
public:
    // filter may be empty (every record passes); output must outlive the
    // pipeline.
    RecordPipeline(RecordFilter filter, RecordFormatter format, RecordOutput* output)
        : filter_(std::move(filter)), format_(std::move(format)), output_(output) {}

    bool Ready() { return output_->Ready(); }
    bool Matches(const TQLogRecord& record) const { return filter_.Matches(record); }
    // Formats and writes a record that matched; false when the output failed.
    bool Write(const TQLogRecord& record, const RecordSource& source);
    // Matches, then Write; true for a record the filter leaves out.
    bool Take(const TQLogRecord& record, const RecordSource& source) {
        return !Matches(record) || Write(record, source);
    }
    bool EndOfBatch() { return output_->EndOfBatch(); }
    // The records written so far.
    std::uint64_t Written() const { return written_; }

private:
    RecordFilter filter_;
    RecordFormatter format_;
    RecordOutput* output_;
    std::uint64_t written_ = 0;
};

}  // namespace tqlogctl

#endif

// The rolling file sink: each record is appended as one line to the current
// log file, which is opened and closed again for every record, so that other
// programs may move or delete it between records. A new file starts with the
// first record, with the first record more than an hour after the current
// file started, and after the current file has grown past its size limit.
#ifndef TQLOG_SINKS_FILE_SINK_H
#define TQLOG_SINKS_FILE_SINK_H

#include <cstdint>
#include <string>

#include "shm/layout.h"
#include "sinks/log_file_state.h"
#include "sinks/record_sink.h"

namespace tqlog {

class RollingFileSink : public RecordSink {
public:
    // The control block the module names come from; null gives "".
    void Attach(const SHMLOGHEAD* control) { control_ = control; }
    // The directory (ending with its separator), the name the files start
    // with, and the size past which the next record starts a new file. The
    // current file is kept.
    void Configure(const std::string& directory, const std::string& logName, int maxSize) {
        directory_ = directory;
        logName_ = logName;
        maxSize_ = maxSize;
    }
    // Forgets the current file: the next record starts a new one.
    void Restart() { file_ = LogFileState(); }

    // Creates the directory with its parents when it is missing.
    void Prepare() override;
    // The hour check: a file started more than an hour ago ends.
    void OnWake() override;
    // Steps 1 to 6 of writing one record; false when the file could not be
    // opened. One thread at a time.
    bool Write(const TQLogData& record) override;
    // The synchronous form: the hour check, then the write.
    void WriteWithHourCheck(const TQLogData& record) {
        OnWake();
        Write(record);
    }

private:
    // Starts the next log file: its start time and its name.
    void StartLogFile();

    const SHMLOGHEAD* control_ = nullptr;
    std::string directory_;
    std::string logName_;
    int maxSize_ = 0;
    LogFileState file_;
};

}  // namespace tqlog

#endif

// The rolling file sink: each record is appended as one line to the current
// log file. A new file starts with the first record, with the first record
// more than an hour after the current file started, and after the current
// file has grown past its size limit. The file stays open between records
// (not on Windows, platform/kept_file.h); before each record the sink makes
// sure that its name still names it, and opens the name anew when another
// program moved or deleted it, so no record goes to a file that has left
// its name. It is closed at each roll and by Close.
//
// The directory may be shared with other users: it is opened once and
// checked, files are opened relative to it and only when they are the
// user's own (platform/log_dir.h), and a new file is always one created
// for it, under the next free name when its own is taken. After each new
// file the oldest of the library's files go as the limits say.
#ifndef TQLOG_SINKS_FILE_SINK_H
#define TQLOG_SINKS_FILE_SINK_H

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/append_file.h"
#include "platform/kept_file.h"
#include "platform/log_dir.h"
#include "sinks/log_file_state.h"
#include "sinks/module_names.h"
#include "sinks/record_sink.h"

namespace tqlog {

class RollingFileSink : public RecordSink {
public:
    // Module names come from names (null: ""), which must outlive the sink.
    explicit RollingFileSink(const ModuleNameSource* names) : names_(names) {}
    ~RollingFileSink() override;
    RollingFileSink(const RollingFileSink&) = delete;
    RollingFileSink& operator=(const RollingFileSink&) = delete;

    // The directory (empty, or ending with its separator), the name the
    // files start with (<executable>_<process id>), and the size past which
    // the next record starts a new file. The current file is kept; a new
    // directory is opened with the next file.
    void Configure(const std::string& directory, const std::string& logName, int maxSize);
    // The group that may read new files (0640), and the default directory
    // when this sink creates it; -1 (the default) for none (files 0600).
    void SetAccessGroup(long group) { group_ = group; }
    // Retention, acted on after each new file: at most this many files of
    // this executable, and at most this many bytes of the library's files
    // in the directory. 0 or less means no limit. Any thread; they count
    // from the next new file.
    void SetMaxFileHistory(int files) { maxFiles_.store(files, std::memory_order_relaxed); }
    void SetMaxDirSize(int bytes) { maxBytes_.store(bytes, std::memory_order_relaxed); }
    // Forgets the current file: the next record starts a new one. In a
    // forked child, drops what it shares with its parent (the open file,
    // the watch of the file) without using it.
    void Restart();

    // Creates the directory when it is missing, and opens it.
    void Prepare() override;
    // The hour check: a file started more than an hour ago ends.
    void OnWake() override;
    // Appends the record's line to the current file, starting a new file
    // first when the size limit or the roll asks for one; false when no file
    // could be opened. One thread at a time. Never throws.
    bool Write(const TQLogData& record) override;
    // Closes the current file; the next record opens it again.
    void Close() override { CloseCurrentFile(); }

private:
    // Starts the next log file: its start time and its name.
    void StartLogFile();
    // The name of the file started at file_.startTime.
    void NameLogFile();
    // Before a new file: the directory opened anew when its path no longer
    // names the one open (renamed, replaced or removed). One that fails the
    // checks is not taken; the one open stays.
    void RefreshDirectory();
    // The current file: the one held while its name still names it, else
    // opened, moving on to the next free name while the name is taken.
    // kNoFile when none could be opened.
    platform::FileHandle CurrentFile();
    platform::FileHandle OpenCurrentFile();
    void CloseCurrentFile();
    void CloseWatch();
    // Removes what the limits allow no more, after a new file.
    void ApplyRetention();
    bool WriteOrThrow(const TQLogData& record);

    const ModuleNameSource* names_;
    std::string directory_;
    std::string logName_;
    std::string executable_;
    int maxSize_ = 0;
    long group_ = -1;
    std::atomic<int> maxFiles_{0};
    std::atomic<int> maxBytes_{0};
    platform::DirHandle dir_ = platform::kNoDir;
    // The watch of the file held; watchMade_ is false until it was tried
    // for dir_.
    platform::NameWatch watch_;
    bool watchMade_ = false;
    // The file held open between records, kNoFile for none.
    platform::FileHandle open_ = platform::kNoFile;
    // True until the current file has been created: it must be a new one.
    bool fresh_ = false;
    LogFileState file_;
};

}  // namespace tqlog

#endif

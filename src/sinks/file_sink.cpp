// Per record the sink makes one check that the kept file still has its
// name and one write, and allocates nothing: the file name is built when a
// file starts, and the local time of the line is converted once per second.
// The directory is listed only after a new file, for the retention limits.
#include "sinks/file_sink.h"

#include <cstdio>
#include <ctime>
#include <exception>
#include <vector>

#include "platform/append_file.h"
#include "sinks/line_format.h"
#include "sinks/log_directory.h"
#include "sinks/log_retention.h"
#include "util/time_value.h"

namespace tqlog {

namespace {

constexpr std::int64_t kFileRollSeconds = 3600;
// Names tried for one record while they are taken (by files of earlier
// runs, of another clock, or planted by others); the next record goes on
// from the last one tried.
constexpr int kMaxNameProbes = 1000;

std::int64_t NowSeconds() {
    TimeValue now{0, 0};
    GetTimeOfDay(&now);
    return now.tv_sec;
}

// Copies the line to stored with every LF as CR LF, as the text mode of the
// runtime's streams did; stored has room for twice the line. Returns the
// bytes stored.
std::size_t StoreWithCrLf(const char* line, std::size_t length, char* stored) {
    std::size_t out = 0;
    for (std::size_t i = 0; i < length; ++i) {
        if (line[i] == '\n') stored[out++] = '\r';
        stored[out++] = line[i];
    }
    return out;
}

// The local time of a record's second (an unsigned count, so dates past
// 2038 still show), converted only when the second changes.
const std::tm& LineTime(LogFileState& file, std::int32_t timeSec) {
    std::int64_t second = static_cast<std::int64_t>(static_cast<std::uint32_t>(timeSec));
    if (second != file.lineSecond) {
        LocalTime64(second, &file.lineTime);
        file.lineSecond = second;
    }
    return file.lineTime;
}

}  // namespace

RollingFileSink::~RollingFileSink() {
    CloseCurrentFile();
    CloseWatch();
    platform::CloseLogDirectory(dir_);
}

void RollingFileSink::Configure(const std::string& directory, const std::string& logName, int maxSize) {
    if (directory != directory_) {
        CloseCurrentFile();
        CloseWatch();
        platform::CloseLogDirectory(dir_);
        dir_ = platform::kNoDir;
    }
    directory_ = directory;
    logName_ = logName;
    // The log name ends with "_" and the process id.
    std::string::size_type cut = logName.find_last_of('_');
    executable_ = cut == std::string::npos ? logName : logName.substr(0, cut);
    maxSize_ = maxSize;
}

void RollingFileSink::OnWake() {
    if (file_.startTime != 0 && file_.startTime + kFileRollSeconds < NowSeconds()) {
        file_.bytesWritten = 0;
    }
}

void RollingFileSink::Restart() {
    // Closing the child's copies leaves the parent's file and watch alone.
    CloseCurrentFile();
    CloseWatch();
    file_ = LogFileState();
}

void RollingFileSink::CloseCurrentFile() {
    platform::CloseFile(open_);
    open_ = platform::kNoFile;
}

void RollingFileSink::CloseWatch() {
    platform::CloseNameWatch(&watch_);
    watchMade_ = false;
}

void RollingFileSink::StartLogFile() {
    CloseCurrentFile();
    std::int64_t start = NowSeconds();
    if (file_.bytesWritten != 0) {
        // A roll by size: a file named after a second already used would be
        // the current one again, so the new file takes the next second.
        if (start <= file_.startTime) start = file_.startTime + 1;
    } else if (start < file_.startTime) {
        // Nothing written to the current file yet (its open or write
        // failed), and rolls by size have moved its start past the clock:
        // going back to the clock would reuse an earlier file's name.
        start = file_.startTime;
    }
    file_.startTime = start;
    file_.bytesWritten = 0;
    fresh_ = true;
    NameLogFile();
}

void RollingFileSink::NameLogFile() {
    std::tm local{};
    LocalTime64(file_.startTime, &local);
    int length = std::snprintf(file_.name, sizeof(file_.name), "%s_%02u%02u%02u%02u%02u.log",
                               logName_.c_str(), static_cast<unsigned>(local.tm_mon + 1),
                               static_cast<unsigned>(local.tm_mday),
                               static_cast<unsigned>(local.tm_hour),
                               static_cast<unsigned>(local.tm_min),
                               static_cast<unsigned>(local.tm_sec));
    if (length < 0 || static_cast<std::size_t>(length) >= sizeof(file_.name)) file_.name[0] = '\0';
}

void RollingFileSink::RefreshDirectory() {
    if (dir_ != platform::kNoDir && platform::NamesLogDirectory(dir_, directory_)) return;
    PrepareLogDirectory(directory_, group_);
    platform::DirHandle opened = platform::OpenLogDirectory(directory_);
    if (opened == platform::kNoDir) return;
    CloseCurrentFile();
    CloseWatch();
    platform::CloseLogDirectory(dir_);
    dir_ = opened;
}

platform::FileHandle RollingFileSink::CurrentFile() {
    if (open_ != platform::kNoFile) {
        if (platform::StillNamesLogFile(dir_, &watch_, file_.name, open_)) return open_;
        CloseCurrentFile();
    }
    open_ = OpenCurrentFile();
    return open_;
}

platform::FileHandle RollingFileSink::OpenCurrentFile() {
    if (fresh_ || dir_ == platform::kNoDir) RefreshDirectory();
    if (!watchMade_ && dir_ != platform::kNoDir && platform::KeepsLogFilesOpen()) {
        watch_ = platform::WatchLogFiles(dir_);
        watchMade_ = true;
    }
    for (int probe = 0; probe < kMaxNameProbes; ++probe) {
        platform::LogFileOpen status = platform::LogFileOpen::kFailed;
        platform::FileHandle file = platform::OpenLogFile(dir_, file_.name, fresh_, group_, &status);
        if (status == platform::LogFileOpen::kOpened) {
            if (platform::WatchHeldFile(&watch_, dir_, file_.name, file)) return file;
            // Moved or replaced between the open and the watch: the name
            // is tried again.
            platform::CloseFile(file);
            continue;
        }
        if (status != platform::LogFileOpen::kTaken) return platform::kNoFile;
        // Never into what has the name: a new file under the next second's
        // name, as a roll within one second takes. This also keeps names
        // unique when the clock repeats an hour (daylight saving) or steps
        // back, and across the years the names do not show.
        ++file_.startTime;
        file_.bytesWritten = 0;
        fresh_ = true;
        NameLogFile();
    }
    return platform::kNoFile;
}

bool RollingFileSink::Write(const TQLogData& record) {
    try {
        return WriteOrThrow(record);
    } catch (const std::exception&) {
        // Out of memory in the directory's listing or a name: the record is
        // lost, the logging thread goes on.
        return false;
    }
}

bool RollingFileSink::WriteOrThrow(const TQLogData& record) {
    // The size is checked before a line is written, so a file may pass the
    // limit by one line.
    if (file_.bytesWritten == 0 || file_.bytesWritten > static_cast<std::uint32_t>(maxSize_)) {
        StartLogFile();
    }
    char module[kModuleNameChars + 1];
    ModuleNameOf(names_, record.moduleId, module);
    char line[kLineBufferSize];
    int length = FormatLogLineAt(record, LineTime(file_, record.timeSec), module, line, sizeof(line));
    if (length >= static_cast<int>(sizeof(line))) length = static_cast<int>(sizeof(line)) - 1;

    platform::FileHandle file = CurrentFile();
    if (file == platform::kNoFile) return false;
    // Still set when the file opened is one created just now: a new file.
    const bool started = fresh_;
    fresh_ = false;
    if (length > 0) {
        bool written;
        if (platform::TextFilesStoreCrLf()) {
            char stored[2 * kLineBufferSize];
            std::size_t size = StoreWithCrLf(line, static_cast<std::size_t>(length), stored);
            written = platform::AppendAll(file, stored, size);
        } else {
            written = platform::AppendAll(file, line, static_cast<std::size_t>(length));
        }
        // The count is of the line's characters before the CR LF
        // translation; a write that failed, even half-way, adds nothing.
        if (written) file_.bytesWritten += static_cast<std::uint32_t>(length);
    }
    if (!platform::KeepsLogFilesOpen()) CloseCurrentFile();
    if (started) ApplyRetention();
    return true;
}

void RollingFileSink::ApplyRetention() {
    RetentionLimits limits;
    limits.maxFiles = maxFiles_.load(std::memory_order_relaxed);
    limits.maxBytes = maxBytes_.load(std::memory_order_relaxed);
    if (limits.maxFiles <= 0 && limits.maxBytes <= 0) return;
    std::vector<platform::LogDirEntry> files;
    if (!platform::ListOwnFiles(dir_, &files)) return;
    for (const std::string& name : FilesToRemove(std::move(files), executable_, file_.name, limits)) {
        platform::RemoveOwnFile(dir_, name);
    }
}

void RollingFileSink::Prepare() {
    try {
        RefreshDirectory();
    } catch (const std::exception&) {
        // Out of memory while naming the directory: the next new file tries
        // again.
    }
}

}  // namespace tqlog

// Per record the sink makes one open, one write and one close, and allocates
// nothing: the file name is built when a file starts, and the local time of
// the line is converted once per second.
#include "sinks/file_sink.h"

#include <cstdio>
#include <ctime>

#include "platform/append_file.h"
#include "sinks/line_format.h"
#include "sinks/log_directory.h"
#include "util/time_value.h"

namespace tqlog {

namespace {

constexpr std::int64_t kFileRollSeconds = 3600;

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

void RollingFileSink::OnWake() {
    if (file_.startTime != 0 && file_.startTime + kFileRollSeconds < NowSeconds()) {
        file_.bytesWritten = 0;
    }
}

void RollingFileSink::StartLogFile() {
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

    std::tm local{};
    LocalTime64(start, &local);
    int length = std::snprintf(file_.name, sizeof(file_.name), "%s%s_%02u%02u%02u%02u%02u.log",
                               directory_.c_str(), logName_.c_str(),
                               static_cast<unsigned>(local.tm_mon + 1),
                               static_cast<unsigned>(local.tm_mday),
                               static_cast<unsigned>(local.tm_hour),
                               static_cast<unsigned>(local.tm_min),
                               static_cast<unsigned>(local.tm_sec));
    if (length < 0 || static_cast<std::size_t>(length) >= sizeof(file_.name)) file_.name[0] = '\0';
}

bool RollingFileSink::Write(const TQLogData& record) {
    // The size is checked before a line is written, so a file may pass the
    // limit by one line.
    if (file_.bytesWritten == 0 || file_.bytesWritten > static_cast<std::uint32_t>(maxSize_)) {
        StartLogFile();
    }
    char module[kModuleNameChars + 1];
    ReadModuleName(control_, record.moduleId, module);
    char line[kLineBufferSize];
    int length = FormatLogLineAt(record, LineTime(file_, record.timeSec), module, line, sizeof(line));
    if (length >= static_cast<int>(sizeof(line))) length = static_cast<int>(sizeof(line)) - 1;

    platform::FileHandle file = platform::OpenForAppend(file_.name);
    if (file == platform::kNoFile) return false;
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
    platform::CloseFile(file);
    return true;
}

void RollingFileSink::Prepare() {
    if (!DirectoryExists(directory_)) CreateDirectoryTree(directory_);
}

}  // namespace tqlog

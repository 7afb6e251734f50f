// The rolling file sink: each record is appended as one line to the current
// log file, which is opened and closed again for every record. A new file
// starts with the first record, with the first record more than an hour
// after the current file started, and after the current file has grown past
// logfile_max_size.
#include <cstdio>
#include <ctime>

#include "core/manager.h"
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

}  // namespace

void CTQLOGManagerImp::FileHourCheck() {
    if (fileStartTime_ != 0 && fileStartTime_ + kFileRollSeconds < NowSeconds()) {
        bytesWritten_ = 0;
    }
}

std::string CTQLOGManagerImp::CurrentLogFileName() const {
    std::tm local{};
    LocalTime64(fileStartTime_, &local);
    char suffix[100] = {};
    std::snprintf(suffix, sizeof(suffix), "_%02u%02u%02u%02u%02u.log",
                  static_cast<unsigned>(local.tm_mon + 1), static_cast<unsigned>(local.tm_mday),
                  static_cast<unsigned>(local.tm_hour), static_cast<unsigned>(local.tm_min),
                  static_cast<unsigned>(local.tm_sec));
    return logDir_ + logName_ + suffix;
}

bool CTQLOGManagerImp::AppendRecordToLogFile(const TQLogData& record) {
    // The size is checked before a line is written, so a file may pass the
    // limit by one line.
    if (bytesWritten_ == 0 || bytesWritten_ > static_cast<std::uint32_t>(logfileMaxSize_)) {
        fileStartTime_ = NowSeconds();
        bytesWritten_ = 0;
    }
    std::string name = CurrentLogFileName();
    std::FILE* file = std::fopen(name.c_str(), "a+");
    if (file == nullptr) return false;
    int written = WriteFileLine(file, record);
    // A failed write adds nothing: a negative count would wrap the byte
    // count round to a huge value.
    if (written > 0) bytesWritten_ += static_cast<std::uint32_t>(written);
    std::fflush(file);
    std::fclose(file);
    return true;
}

void CTQLOGManagerImp::WriteRecordToFile(const TQLogData& record) {
    FileHourCheck();
    AppendRecordToLogFile(record);
}

bool CTQLOGManagerImp::WriteFileRecord(const TQLogData& record) {
    return AppendRecordToLogFile(record);
}

void CTQLOGManagerImp::PrepareLogDirectory() {
    if (!DirectoryExists(logDir_)) CreateDirectoryTree(logDir_);
}

int CTQLOGManagerImp::FileLoop(int /*unused*/) {
    PrepareLogDirectory();
    return RunWriterLoop(&CTQLOGManagerImp::WriteFileRecord, &CTQLOGManagerImp::FileHourCheck);
}

}  // namespace tqlog

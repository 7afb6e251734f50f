// Reading the configuration file (core/config_search.h finds it). The document
// stays loaded: module levels are looked up in its [loglevel] section when
// each module registers.
#include <climits>
#include <cstdint>
#include <new>

#include "core/manager.h"
#include "platform/filesystem.h"
#include "platform/process.h"
#include "sinks/log_directory.h"
#include "util/paths.h"
#include "util/trace.h"

namespace tqlog {

namespace {

constexpr int kMaxBufferSizeMb = 1000;
constexpr int kLargeBufferFallbackMb = 100;

// MB to bytes in 32 bits. A count that does not fit a signed 32-bit byte
// count (2048 MB and more) is clamped to the largest one that does, rather
// than wrapping into a small or negative size.
int MegabytesToBytes(long megabytes) {
    if (megabytes >= 2048) return INT_MAX;
    return static_cast<int>(static_cast<std::uint32_t>(megabytes) << 20);
}

// Larger configuration files are not ours.
constexpr std::size_t kMaxConfigFileSize = 1 << 20;

// Loads the document from path only when it is a regular file; a FIFO or a
// device there must not block the host's start, and gives the defaults.
bool LoadConfigDocument(const std::string& path, CSimpleIniA* ini) {
    std::string content;
    if (!platform::ReadRegularFile(path.c_str(), kMaxConfigFileSize, &content)) return false;
    try {
        return ini->LoadData(content) == SI_OK;
    } catch (const std::bad_alloc&) {
        ini->Reset();
        return false;
    }
}

int LongToInt(long value) {
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

}  // namespace

void CTQLOGManagerImp::LoadConfig(const std::string& configPath) {
    long bufferMb = bufferMaxSize_;
    long logfileMb = logfileMaxSize_;
    long dirMb = maxDirSize_;

    if (configPath.empty()) {
        Trace("no configuration file\n");
    } else if (!LoadConfigDocument(configPath, &ini_)) {
        Trace("ini.LoadFile[%s] failed\n", configPath.c_str());
    } else {
        appenderType_ = LongToInt(ini_.GetLongValue("global", "default_appender", 0));
        asyncMode_ = ini_.GetBoolValue("global", "asyncmode", false);
        std::string exeName = GetExeName();
        if (!exeName.empty()) {
            appenderType_ =
                LongToInt(ini_.GetLongValue("exeappender", exeName.c_str(), appenderType_));
        }
        defaultLogLevel_ = LongToInt(ini_.GetLongValue("global", "default_loglevel", 2));
        if (appenderType_ >= 4) Trace("appenderType not correct\n");

        logDir_ = ini_.GetValue("appender", "logdir", logDir_.c_str());
        NormalizeLogDirectory(logDir_);
        defaultFileLine_ = ini_.GetBoolValue("appender", "default_fileline", false);
        defaultThreadId_ = ini_.GetBoolValue("appender", "default_threadid", true);
        dirMb = ini_.GetLongValue("appender", "max_dir_size", 500);
        maxFileHistory_ = LongToInt(ini_.GetLongValue("appender", "max_file_history", 7));
        logfileMb = ini_.GetLongValue("appender", "logfile_max_size", 50);
        bufferMb = ini_.GetLongValue("appender", "buffer_max_size", kDefaultBufferMaxSizeMb);
        if (bufferMb > kMaxBufferSizeMb) {
            Trace("Appender buffer size [%ld M] too large\n", bufferMb);
            bufferMb = kLargeBufferFallbackMb;
        }
    }
    // A ring region of no whole MB leaves no room for the ring behind the
    // control block.
    if (bufferMb <= 0) bufferMb = kDefaultBufferMaxSizeMb;

    maxDirSize_ = MegabytesToBytes(dirMb);
    bufferMaxSize_ = MegabytesToBytes(bufferMb);
    logfileMaxSize_ = MegabytesToBytes(logfileMb);
}

bool CTQLOGManagerImp::SetMaxDirSize(int value) {
    maxDirSize_ = value;
    fileSink_.SetMaxDirSize(value);
    return true;
}

bool CTQLOGManagerImp::SetMaxFileHistory(int value) {
    maxFileHistory_ = value;
    fileSink_.SetMaxFileHistory(value);
    return true;
}

}  // namespace tqlog

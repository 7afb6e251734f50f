// Construction of the manager, the appender set-up and the writer's end.
#include "core/manager.h"

#include <new>

#include "core/config_search.h"
#include "platform/process.h"
#include "platform/shared_mapping.h"
#include "util/paths.h"
#include "util/process_id.h"
#include "util/shared_access.h"
#include "util/time_value.h"

namespace tqlog {

namespace {

std::string DefaultLogDirectory() {
    return platform::PathSeparator() == '\\' ? "c:\\tqlogdir\\" : "/var/tmp/tqlogdir/";
}

}  // namespace

CTQLOGManagerImp::CTQLOGManagerImp() : CTQLOGManagerImp(FindConfigFile()) {}

CTQLOGManagerImp::CTQLOGManagerImp(const std::string& configPath) : logDir_(DefaultLogDirectory()) {
    LoadConfig(configPath);
    logName_ = GetExeName() + "_" + GetProcessIdString();
}

CTQLOGManagerImp::~CTQLOGManagerImp() {
    Shutdown();
    FreeQueuedRecords();
    control_ = nullptr;
    region_.reset();
}

void CTQLOGManagerImp::InitAppender() {
    regionSize_ = kHeaderSize;
    switch (appenderType_) {
    case kAppenderRing:
        regionSize_ = bufferMaxSize_;
        break;
    case kAppenderConsole:
    case kAppenderDebugger:
    case kAppenderFile:
        break;
    default:
        return;  // inert: no region, no control block, no writer
    }

    // Objects of crashed processes would otherwise pile up in the shared
    // memory directory of a machine whose services restart.
    platform::SweepStaleMappings("tqlogbuffer");
    std::string regionName = std::string(kRegionBaseName) + GetProcessIdString();
    // Only an object of our own user: another user's under our name could
    // read and steer what we write. Without one the manager runs on a
    // private block (InitControlBlock).
    region_.reset(new (std::nothrow) CSharedMemRegion(2, regionName.c_str(), regionSize_, false,
                                                      nullptr, platform::MappingOwner::kCurrentUser));
    // The final log name does not depend on the region; the file sink takes
    // it before the writer starts.
    std::string exePath = platform::ExecutableFilePath();
    bool named = exePath.find_last_of(platform::PathSeparator()) != std::string::npos;
    if (named) logName_ = FileNameAfterLastSeparator(exePath) + "_" + GetProcessIdString();
    if (InitControlBlock()) {
        AttachSinks();
        // Without a writer the queued records would never be written, so a
        // writer that cannot start makes the manager write synchronously.
        if (asyncMode_ && !StartWriter()) asyncMode_ = false;
        if (!asyncMode_) {
            if (RecordSink* sink = ConfiguredSink()) sink->Prepare();
        }
    }
    if (named) RegisterModule("Main", 0, 0);
}

void CTQLOGManagerImp::AttachSinks() {
    const bool ring = appenderType_ == kAppenderRing;
    ringSink_.Reset(control_, ring ? reinterpret_cast<unsigned char*>(control_) + kHeaderSize : nullptr,
                    ring ? regionSize_ - kHeaderSize : 0);
    consoleSink_.Attach(control_);
    debugSink_.Attach(control_);
    fileSink_.Attach(control_);
    fileSink_.Configure(logDir_, logName_, logfileMaxSize_);
}

RecordSink* CTQLOGManagerImp::ConfiguredSink() {
    switch (appenderType_) {
    case kAppenderRing: return &ringSink_;
    case kAppenderConsole: return &consoleSink_;
    case kAppenderDebugger: return &debugSink_;
    case kAppenderFile: return &fileSink_;
    default: return nullptr;
    }
}

bool CTQLOGManagerImp::StartWriter() {
    if (!wakeEvent_.IsValid()) return false;
    CTQThreadDele<CTQLOGManagerImp>::MemberFunction loop = nullptr;
    switch (appenderType_) {
    case kAppenderRing: loop = &CTQLOGManagerImp::RingLoop; break;
    case kAppenderConsole: loop = &CTQLOGManagerImp::ConsoleLoop; break;
    case kAppenderDebugger: loop = &CTQLOGManagerImp::DebugLoop; break;
    case kAppenderFile: loop = &CTQLOGManagerImp::FileLoop; break;
    default: return false;
    }
    return writer_.Start(this, loop, 0);
}

void CTQLOGManagerImp::Shutdown() {
    // The flag is cleared before the signal, so the writer's test after this
    // wake-up cannot miss it, and it drains the queue once more first.
    writer_.RequestStop();
    wakeEvent_.Set();
    writer_.Stop();
}

void CTQLOGManagerImp::FreeQueuedRecords() {
    RecordPool::Returns returns;
    while (queue_.Pop(kPopRetries, returns) != nullptr) {
    }
}

bool CTQLOGManagerImp::Reserved(int /*value*/) {
    return false;
}

}  // namespace tqlog

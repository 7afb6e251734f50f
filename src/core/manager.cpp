// Construction of the manager, the appender set-up and the writer's end.
#include "core/manager.h"

#include <new>

#include "core/config.h"
#include "platform/process.h"
#include "platform/shared_mapping.h"
#include "util/paths.h"
#include "util/process_id.h"
#include "util/shared_access.h"
#include "util/time_value.h"

namespace tqlog {

namespace {

// The ring's writer backs its bytes through the region before it first
// writes them (RingBacking); ring offsets start behind the control block.
bool BackRingBytes(void* region, std::size_t offset, std::size_t length) {
    return static_cast<CSharedMemRegion*>(region)->Back(static_cast<std::size_t>(kHeaderSize) + offset, length);
}

// A region holds its 4 bytes of magic before the data.
constexpr std::uint64_t kRegionMagicBytes = 4;

}  // namespace

CTQLOGManagerImp::CTQLOGManagerImp() {
    UseConfiguration(LoadProcessConfiguration());
    logName_ = GetExeName() + "_" + GetProcessIdString();
}

CTQLOGManagerImp::CTQLOGManagerImp(const std::string& configPath) {
    UseConfiguration(LoadConfigurationFile(configPath));
    logName_ = GetExeName() + "_" + GetProcessIdString();
}

CTQLOGManagerImp::~CTQLOGManagerImp() {
    Shutdown();
    control_ = nullptr;
    region_.reset();
}

int CTQLOGManagerImp::ConfiguredRegionSize() const {
    return appenderType_ == kAppenderRing ? config_.bufferMaxSize : kHeaderSize;
}

int CTQLOGManagerImp::SharedRegionSizeThatFits() const {
    // A ring too large for the shared memory's free room would get pages
    // that cannot be backed, and readers would find nothing in them: a
    // smaller ring that fits keeps the newest records readable (readers see
    // its true size). The room is not reserved, only looked at; the writer
    // backs the ring as it fills it (RingWriter), so memory grows only with
    // the records.
    const int wanted = ConfiguredRegionSize();
    const std::uint64_t room = platform::SharedMemoryRoom();
    if (room >= static_cast<std::uint64_t>(wanted) + kRegionMagicBytes) return wanted;
    if (appenderType_ != kAppenderRing ||
        room < static_cast<std::uint64_t>(kHeaderSize + kMinRingSize) + kRegionMagicBytes) {
        return 0;
    }
    return static_cast<int>(room - kRegionMagicBytes);
}

void CTQLOGManagerImp::InitAppender() {
    switch (appenderType_) {
    case kAppenderRing:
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
    // The final log name does not depend on the region; the file sink takes
    // it with the region, before the writer starts.
    const bool named = MakeFinalLogName(&logName_);
    ConfigureFileSink();
    CreateRegion();
    // Without a writer the queued records would never be written, so a
    // writer that cannot start makes the manager write synchronously.
    if (asyncMode_ && !StartWriter()) asyncMode_ = false;
    queueOpen_.store(asyncMode_);
    if (!asyncMode_) {
        if (RecordSink* sink = ConfiguredSink()) sink->Prepare();
    }
    // Without "Main" the manager would be of no use for good: running out
    // of memory here fails the whole creation (getTQLogInstV2), which the
    // next call tries again.
    if (named) RegisterModuleOrThrow("Main", 0, 0);
}

void CTQLOGManagerImp::CreateRegion() {
    std::string regionName = std::string(kRegionBaseName) + GetProcessIdString();
    const int sharedSize = SharedRegionSizeThatFits();
    // Only an object of our own user: another user's under our name could
    // read and steer what we write. Without one, or without room for one,
    // the manager runs on a block in process memory of the configured size,
    // which no reader sees, so that module levels, the text sinks and
    // IsLevelEnabled still work. calloc leaves the pages of a large ring
    // untouched until records reach them.
    std::unique_ptr<CSharedMemRegion> region;
    if (sharedSize > 0) {
        region.reset(new CSharedMemRegion(2, regionName.c_str(), sharedSize, false, nullptr,
                                          platform::MappingOwner::kCurrentUser, regionAccess_));
    }
    const bool shared = region && region->GetData() != nullptr;
    const int size = shared ? sharedSize : ConfiguredRegionSize();
    std::unique_ptr<unsigned char, FreeDeleter> block;
    if (!shared) {
        block.reset(static_cast<unsigned char*>(std::calloc(static_cast<std::size_t>(size), 1)));
        if (!block) throw std::bad_alloc();
    }

    // Nothing from here on can fail. A forked child's view of its parent's
    // region, or its copy of the parent's block, goes now.
    region_ = shared ? std::move(region) : nullptr;
    privateData_ = std::move(block);
    regionSize_ = size;
    InitControlBlock(shared ? region_->GetData() : privateData_.get());
    AttachSinks();
}

void CTQLOGManagerImp::AttachSinks() {
    const bool ring = appenderType_ == kAppenderRing && control_ != nullptr;
    // Only a shared region's pages can fall short: a private block is the
    // process's own memory.
    RingBacking backing;
    if (ring && region_) backing = RingBacking{&BackRingBytes, region_.get()};
    ringSink_.Reset(control_, ring ? reinterpret_cast<unsigned char*>(control_) + kHeaderSize : nullptr,
                    ring ? regionSize_ - kHeaderSize : 0, backing);
    consoleSink_.Attach(control_);
    debugSink_.Attach(control_);
    fileSink_.Attach(control_);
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

bool CTQLOGManagerImp::MakeFinalLogName(std::string* name) const {
    std::string exePath = platform::ExecutableFilePath();
    if (exePath.find_last_of(platform::PathSeparator()) == std::string::npos) return false;
    *name = FileNameAfterLastSeparator(exePath) + "_" + GetProcessIdString();
    return true;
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
    // One caller stops the writer; the others wait here until it has ended,
    // and then find nothing left to do.
    ScopedLock hold(&stopLock_);
    queueOpen_.store(false);
    // A forked child that has not logged: what its queue holds is the
    // parent's, and the parent writes it.
    if (forkPending_.load()) return;
    // The flag is cleared before the signal, so the writer wakes once more,
    // finds it cleared and ends after one more drain.
    writer_.RequestStop();
    wakeEvent_.Set();
    writer_.Stop();
    // Left behind by a sink that could not write, or by a writer that never
    // got to run again (a Windows process ends its threads before it runs
    // the library's exit handler).
    DrainQueueSynchronously();
}

void CTQLOGManagerImp::DrainQueueSynchronously() {
    // Waits out pushes in progress: a record pushed before Shutdown is
    // written, however far its producer has got.
    RecordPool::Returns returns;
    while (RecordBlock* block = queue_.PopWaiting(returns)) WriteSynchronously(block->data);
}

void CTQLOGManagerImp::CallWriterHook(WriterPoint point) {
    WriterHook hook = writerHook_.load();
    if (hook != nullptr) hook(point, writerHookContext_.load());
}

bool CTQLOGManagerImp::Reserved(int /*value*/) {
    return false;
}

}  // namespace tqlog

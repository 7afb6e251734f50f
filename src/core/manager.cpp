// Construction of the manager, the appender set-up and the writer's end.
#include "core/manager.h"

#include <new>

#include "core/config.h"
#include "core/manager_parts.h"
#include "platform/ended_mapping.h"
#include "platform/process.h"
#include "util/paths.h"
#include "util/process_id.h"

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

CTQLOGManagerImp::CTQLOGManagerImp() : parts_(new Parts(&modules_)) {
    UseConfiguration(LoadProcessConfiguration());
    logName_ = GetExeName() + "_" + GetProcessIdString();
}

CTQLOGManagerImp::CTQLOGManagerImp(const std::string& configPath) : parts_(new Parts(&modules_)) {
    UseConfiguration(LoadConfigurationFile(configPath));
    logName_ = GetExeName() + "_" + GetProcessIdString();
}

CTQLOGManagerImp::~CTQLOGManagerImp() {
    Shutdown();
    parts_->region.reset();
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

RecordSink* CTQLOGManagerImp::ChooseSink() const {
    RecordSink* configured = nullptr;
    switch (appenderType_) {
    case kAppenderRing: configured = &parts_->ringSink; break;
    case kAppenderConsole: configured = &parts_->consoleSink; break;
    case kAppenderDebugger: configured = &parts_->debugSink; break;
    case kAppenderFile: configured = &parts_->fileSink; break;
    default: return nullptr;
    }
    return parts_->testSink != nullptr ? parts_->testSink : configured;
}

void CTQLOGManagerImp::InitAppender() {
    RecordSink* sink = ChooseSink();
    // Another appender type leaves the manager inert: no region, no control
    // block, no writer.
    if (sink == nullptr) return;
    parts_->writes.Use(sink);

    // Rings of crashed processes are kept for readers, but would otherwise
    // pile up in the shared memory directory of a machine whose services
    // restart.
    platform::EndedLimits kept;
    kept.maxAgeSeconds = config_.endedRingMaxAge;
    kept.maxTotalBytes = static_cast<std::uint64_t>(config_.endedRingsMaxSize);
    platform::SweepStaleMappings("tqlogbuffer", kept);
    // The final log name does not depend on the region; the file sink takes
    // it with the region, before the writer starts.
    const bool named = MakeFinalLogName(&logName_);
    ConfigureFileSink();
    CreateRegion();
    // Without a writer the queued records would never be written, so a
    // writer that cannot start makes the manager write synchronously.
    if (asyncMode_ && !parts_->writer.Start()) asyncMode_ = false;
    queueOpen_.store(asyncMode_);
    if (!asyncMode_) sink->Prepare();
    // Without "Main" the manager would be of no use for good: running out
    // of memory here fails the whole creation (getTQLogInstV2), which the
    // next call tries again.
    if (named) RegisterModuleOrThrow("Main", 0);
}

void CTQLOGManagerImp::ConfigureFileSink() {
    RollingFileSink& file = parts_->fileSink;
    file.Configure(config_.logDir, logName_, config_.logfileMaxSize);
    file.SetMaxFileHistory(config_.maxFileHistory);
    file.SetMaxDirSize(config_.maxDirSize);
    const platform::MappingAccess& access = parts_->regionAccess;
    file.SetAccessGroup(access.withGroup ? static_cast<long>(access.groupId) : -1);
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
        region.reset(new CSharedMemRegion(2, regionName.c_str(), sharedSize, nullptr,
                                          platform::MappingOwner::kCurrentUser, parts_->regionAccess));
    }
    const bool shared = region && region->GetData() != nullptr;
    const int size = shared ? sharedSize : ConfiguredRegionSize();
    std::unique_ptr<unsigned char, Parts::FreeDeleter> block;
    if (!shared) {
        block.reset(static_cast<unsigned char*>(std::calloc(static_cast<std::size_t>(size), 1)));
        if (!block) throw std::bad_alloc();
    }

    // Nothing from here on can fail. A forked child's view of its parent's
    // region, or its copy of the parent's block, goes now.
    parts_->region = shared ? std::move(region) : nullptr;
    parts_->privateData = std::move(block);
    parts_->regionSize = size;
    void* data = shared ? parts_->region->GetData() : parts_->privateData.get();
    modules_.Start(data, size, config_);

    // Only a shared region's pages can fall short: a private block is the
    // process's own memory.
    SHMLOGHEAD* control = modules_.Control();
    const bool ring = appenderType_ == kAppenderRing;
    RingBacking backing;
    if (ring && parts_->region) backing = RingBacking{&BackRingBytes, parts_->region.get()};
    parts_->ringSink.Reset(control, ring ? static_cast<unsigned char*>(data) + kHeaderSize : nullptr,
                           ring ? size - kHeaderSize : 0, backing);
}

bool CTQLOGManagerImp::MakeFinalLogName(std::string* name) const {
    std::string exePath = platform::ExecutableFilePath();
    if (exePath.find_last_of(platform::PathSeparator()) == std::string::npos) return false;
    *name = FileNameAfterLastSeparator(exePath) + "_" + GetProcessIdString();
    return true;
}

void CTQLOGManagerImp::Shutdown() {
    // One caller stops the writer; the others wait here until it has ended,
    // and then find nothing left to do.
    ScopedLock hold(&parts_->stopLock);
    queueOpen_.store(false);
    // A forked child that has not logged: what its queue holds is the
    // parent's, and the parent writes it.
    if (forkPending_.load()) return;
    parts_->writer.Stop();
    // Left behind by a sink that could not write, or by a writer that never
    // got to run again (a Windows process ends its threads before it runs
    // the library's exit handler).
    parts_->writer.DrainOnCaller();
    // The log file is not held past Shutdown; a later record opens it again.
    parts_->writes.Close();
}

void CTQLOGManagerImp::ReleaseRegionName() {
    if (parts_->region) parts_->region->ReleaseNameIfLastHolder();
}

int CTQLOGManagerImp::RegionSize() const { return parts_->regionSize; }

bool CTQLOGManagerImp::HasSharedRegion() const { return parts_->region != nullptr; }

std::uint64_t CTQLOGManagerImp::LostRecords() const {
    return parts_->writes.Lost() + parts_->ringSink.Lost();
}

void CTQLOGManagerImp::SetSinkForTesting(RecordSink* sink) { parts_->testSink = sink; }

void CTQLOGManagerImp::SetWriterHookForTesting(WriterHook hook, void* context) {
    parts_->writer.SetHook(hook, context);
}

bool CTQLOGManagerImp::Reserved(int /*value*/) {
    return false;
}

}  // namespace tqlog

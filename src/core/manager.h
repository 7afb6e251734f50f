// CTQLOGManagerImp: the one logging manager of the process.
//
// Its operations are spread over files by concern: construction and the
// appender set-up (manager.cpp), configuration (config.cpp), the module
// table (module_table.cpp), the log call (log_call.cpp), the writer loop
// skeleton (writer_loop.cpp), and the sinks (src/sinks, src/shm).
#ifndef TQLOG_CORE_MANAGER_H
#define TQLOG_CORE_MANAGER_H

#include <cstdint>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>

#include "core/config_schema.h"
#include "core/log_data.h"
#include "core/record_pool.h"
#include "platform/shared_mapping.h"
#include "shm/layout.h"
#include "shm/ring_sink.h"
#include "shm/shared_mem_region.h"
#include "sinks/console_sink.h"
#include "sinks/debug_sink.h"
#include "sinks/file_sink.h"
#include "sinks/record_sink.h"
#include "sync/event.h"
#include "sync/lockfree_queue.h"
#include "sync/mutex.h"
#include "sync/thread.h"
#include "tqlog.h"
#include "util/shared_access.h"

namespace tqlog {

// Appender types.
enum AppenderType {
    kAppenderRing = 0,
    kAppenderConsole = 1,
    kAppenderDebugger = 2,
    kAppenderFile = 3
};

// The writer waits this long for the wake-up event before it waits again.
constexpr int kWriterWaitMs = 100000;
// Attempts of each Pop in a drain.
constexpr int kPopRetries = 100;
// After a drain the writer looks at the queue again for kPollWindowMicros,
// first after kPollFirstStepMicros and then at twice the previous interval,
// before it blocks on the wake-up event.
constexpr int kPollFirstStepMicros = 200;
constexpr int kPollWindowMicros = 2000;

class CTQLOGManagerImp : public ITQLOGManager {
public:
    // Reads the configuration from configPath (empty, or a file that cannot
    // be read: none, every setting keeps its default); the default
    // constructor reads the process's configuration file
    // (LoadProcessConfiguration). Construction alone sets up no sink:
    // InitAppender does.
    CTQLOGManagerImp();
    explicit CTQLOGManagerImp(const std::string& configPath);
    // Shuts down (so records still queued are written) and releases the
    // region.
    virtual ~CTQLOGManagerImp();

    // Picks the sink, creates the shared region and its control block,
    // starts the background writer in asynchronous mode and registers "Main".
    void InitAppender();

    // ITQLOGManager
    void Shutdown() override;
    unsigned char RegisterModule(const char* name, int reserved, unsigned char flags) override;
    unsigned char GetModuleId(const char* name) override;
    bool IsLevelEnabled(unsigned char module, int level) override;
    bool Log(unsigned char module, int level, const char* file, int line, const char* format,
             ...) override TQLOG_PRINTF(6, 7);
    bool SetModuleEnabled(unsigned char module, unsigned char value) override;
    bool SetModuleLevel(unsigned char module, unsigned char level) override;
    unsigned char GetModuleEnabled(unsigned char module) override;
    bool SetModuleFileLine(unsigned char module, unsigned char value) override;
    bool SetModuleThreadId(unsigned char module, unsigned char value) override;
    unsigned char GetModuleFileLine(unsigned char module) override;
    unsigned char GetModuleThreadId(unsigned char module) override;
    bool SetMaxDirSize(int value) override;
    bool SetMaxFileHistory(int value) override;
    bool Reserved(int value) override;

    // At process exit: the region's name goes when no other process holds it,
    // while the mapping stays for threads that still log.
    void ReleaseRegionName() {
        if (region_) region_->ReleaseNameIfLastHolder();
    }

    // Around fork (fork.cpp): the forking thread takes the manager's locks,
    // so that the child's copies are free and its state is whole; the child
    // then builds a state of its own when it first needs one.
    void PrepareFork();
    void ResumeInParent();
    void ResumeInChild();

    // Points of the writer loop where a test can hold the writer: after a
    // wake-up, once the keep-running flag has been read, and after a drain.
    enum class WriterPoint { kAfterWake, kAfterDrain };
    using WriterHook = void (*)(WriterPoint point, void* context);
    // Test seam: the writer calls hook at each point. Set it before the
    // records the test is about are logged; null removes it.
    void SetWriterHookForTesting(WriterHook hook, void* context) {
        writerHookContext_.store(context);
        writerHook_.store(hook);
    }

    // The va_list form of Log, shared with CLOG_FORMAT.
    bool LogV(unsigned char module, int level, const char* file, int line, const char* format,
              va_list args);

    // The table getTQLogModuleTable hands out: this manager's module count
    // and the shared entries; null while there is no control block.
    const TQLogModuleTable* ModuleTable() const {
        return control_ != nullptr ? &moduleTable_ : nullptr;
    }

    // Read-only views for the sinks, the tests and the tools.
    SHMLOGHEAD* ControlBlock() const { return control_; }
    int AppenderType() const { return appenderType_; }
    bool AsyncMode() const { return asyncMode_; }
    const std::string& LogDirectory() const { return config_.logDir; }
    const std::string& LogName() const { return logName_; }
    int BufferMaxSize() const { return config_.bufferMaxSize; }
    int LogfileMaxSize() const { return config_.logfileMaxSize; }
    int MaxDirSize() const { return config_.maxDirSize; }
    int MaxFileHistory() const { return config_.maxFileHistory; }
    int DefaultLogLevel() const { return config_.defaultLogLevel; }
    bool DefaultFileLine() const { return config_.defaultFileLine; }
    bool DefaultThreadId() const { return config_.defaultThreadId; }
    // The configuration as read (the two setters aside); the appender type
    // and the mode in effect are AppenderType and AsyncMode.
    const Configuration& Config() const { return config_; }
    // Whom the region is open to besides its owner: the configured access
    // group, when the system knows it.
    const platform::MappingAccess& RegionAccess() const { return regionAccess_; }
    // The region's data size: for the ring sink the configured size, or what
    // of it the shared memory had room for.
    int RegionSize() const { return regionSize_; }
    // Whether the control block lies in a region that readers can open,
    // rather than in a private block.
    bool HasSharedRegion() const { return region_ != nullptr; }
    // Records accepted by the filter but dropped for lack of memory: no
    // block for them, a sink's work that ran out of memory, ring bytes that
    // the shared memory could not back. Any thread.
    std::uint64_t LostRecords() const {
        return lost_.load(std::memory_order_relaxed) + ringSink_.Lost();
    }

    // The sinks' writes, as the manager offers them; each sink is a small
    // class of its own (src/sinks, src/shm).
    int WriteDebugLine(const TQLogData& record) { return debugSink_.WriteLine(record); }
    int WriteConsoleLine(const TQLogData& record) { return consoleSink_.WriteLine(record); }
    // The line of record on a stream of the caller's (line_format.cpp).
    int WriteFileLine(FILE* stream, const TQLogData& record);
    void SetUpConsole() { consoleSink_.Prepare(); }
    // Rolling files: one synchronous write under the manager lock.
    void WriteRecordToFile(const TQLogData& record) { fileSink_.WriteWithHourCheck(record); }
    // Ring sink: one record into the ring; false without a control block.
    // The ring start the caller passes is derived from the control block's
    // headerSize, which any process can overwrite, so it is ignored: the
    // sink writes only where it was set up when the appender started.
    bool WriteRingRecord(unsigned char* /*ringStart*/, const TQLogData& record) {
        return ringSink_.Write(record);
    }

    // The background writer's bodies, one per sink; the argument is ignored.
    int ConsoleLoop(int /*unused*/) { return RunWriterLoop(); }
    int DebugLoop(int /*unused*/) { return RunWriterLoop(); }
    int FileLoop(int /*unused*/) { return RunWriterLoop(); }
    int RingLoop(int /*unused*/) { return RunWriterLoop(); }

    // Test seam: the sink the writer hands records to instead of the
    // configured one. Set before InitAppender; it must outlive the writer.
    void SetSinkForTesting(RecordSink* sink) { testSink_ = sink; }

private:
    friend class ManagerTestPeer;

    // The skeleton all writer loops share: prepare the sink, wait for the
    // wake-up event (up to kWriterWaitMs), let the sink check its state once,
    // drain the queue through the sink's write, look again for a short
    // while, and end after a last drain once the keep-running flag is
    // cleared.
    int RunWriterLoop();
    // Writes what is queued through sink; a failed write ends it unless it is
    // the last drain.
    void Drain(RecordSink& sink, bool last, RecordPool::Returns& returns);
    // True as soon as the queue holds records or the writer is asked to
    // stop, false when the window passes without either.
    bool AwaitRecordsBriefly();
    // The sink of the configured appender type (null for none), and the one
    // the writer uses: the test's, else that one.
    RecordSink* ConfiguredSink();
    RecordSink* WriterSink() { return testSink_ != nullptr ? testSink_ : ConfiguredSink(); }
    // Hands the control block and the ring to the sinks; throws nothing.
    void AttachSinks();
    // Hands the log directory and name to the file sink; may throw
    // std::bad_alloc.
    void ConfigureFileSink() {
        fileSink_.Configure(config_.logDir, logName_, config_.logfileMaxSize);
        fileSink_.SetMaxFileHistory(config_.maxFileHistory);
        fileSink_.SetMaxDirSize(config_.maxDirSize);
        fileSink_.SetAccessGroup(regionAccess_.withGroup ? static_cast<long>(regionAccess_.groupId) : -1);
    }
    // The region's data size the configuration asks for, and what of it the
    // shared memory has room for now (0: not even for the smallest ring).
    int ConfiguredRegionSize() const;
    int SharedRegionSizeThatFits() const;
    void CountLost() { lost_.fetch_add(1, std::memory_order_relaxed); }

    // The level filter of Log and IsLevelEnabled. Inline and lock-free: the
    // count, then the entry's two bytes, read anew on every call since
    // another process may change them. The count is only non-zero once a
    // control block exists.
    bool Accepts(unsigned char module, int level) const {
        if (module >= LoadSharedAcquire(&moduleCount_)) return false;
        const ModuleEntry* entry = Entry(module);
        return LoadShared(&entry->enabled) != 0 && level >= static_cast<int>(LoadShared(&entry->level));
    }
    // Log after the filter: builds the record and writes or queues it. The
    // first form is the exception boundary of the second.
    bool WriteAccepted(unsigned char module, int level, const char* file, int line,
                       const char* format, va_list args);
    bool WriteAcceptedOrThrow(unsigned char module, int level, const char* file, int line,
                              const char* format, va_list args);

    // RegisterModule's steps; may throw std::bad_alloc, which RegisterModule
    // turns into its refusal.
    unsigned char RegisterModuleOrThrow(const char* name, int reserved, unsigned char flags);
    // Takes the settings of config: the sink and mode, and the access group.
    void UseConfiguration(Configuration config);
    // Fills the control block at data, the start of the region's data.
    void InitControlBlock(void* data);
    bool StartWriter();
    // Writes one record on the calling thread through the sink; one that
    // cannot be written for lack of memory is counted as lost.
    void WriteSynchronously(const TQLogData& record);
    // Writes what is queued on the calling thread; with stopLock_ held, once
    // the writer has ended.
    void DrainQueueSynchronously();
    void CallWriterHook(WriterPoint point);
    // The log name from the executable's file name, as InitAppender sets it;
    // false (name untouched) when the executable's path has no directory.
    bool MakeFinalLogName(std::string* name) const;
    // Opens the region of this process (a private block when none can be
    // had), fills its control block and hands it to the sinks. Throws
    // std::bad_alloc, before it changes anything, when memory runs out.
    void CreateRegion();
    // A forked child's first use builds its own region (with the parent's
    // modules and their levels), ring, log name, queue and writer. False
    // while the child has none: memory ran out building it, and the next
    // call tries again.
    bool EnsureOwnState() {
        return !forkPending_.load(std::memory_order_acquire) || AdoptOwnStateAfterFork();
    }
    bool AdoptOwnStateAfterFork();
    void BuildOwnStateAfterFork();
    // Also makes a forked child's own state first: every operation on a
    // module goes through here, and none touches a parent's view.
    bool IsValidModule(unsigned char module);
    ModuleEntry* Entry(unsigned char module) const { return &control_->modules[module]; }

    // Members in the order of their roles; the module count and the ring
    // positions are kept here and only published to the control block,
    // which other processes may overwrite. What every log call reads comes
    // first, on a cache line that nothing stores to per record; the lock,
    // the event, the queue's two ends and the sinks each start a line of
    // their own.
    SHMLOGHEAD* control_ = nullptr;
    // Read and written only through the shared-access helpers, like the
    // entries: getTQLogModuleTable hands its address to inline code in hosts.
    std::uint8_t moduleCount_ = 0;
    bool asyncMode_ = false;
    int appenderType_ = kAppenderRing;
    TQLogModuleTable moduleTable_ = {&moduleCount_, nullptr, this};
    // True while the background writer takes the records: Log queues them.
    // Cleared by Shutdown, after which callers write their records
    // themselves.
    std::atomic<bool> queueOpen_{false};
    // Set in a forked child until it has a state of its own.
    std::atomic<bool> forkPending_{false};

    // The manager lock: module registration and lookup, and every write to
    // the sink, the writer's included (so that fork can wait for them).
    alignas(64) CTQMutex lock_;
    // Serialises Shutdown, the queue's consumers once the writer has ended,
    // the writes after Shutdown and a forked child's new state. Taken before
    // lock_ when both are held.
    CTQMutex stopLock_;
    alignas(64) CTQEvent wakeEvent_;
    CTQLockFreeQueue<RecordBlock> queue_;
    CTQThreadDele<CTQLOGManagerImp> writer_;

    alignas(64) RingSink ringSink_;
    ConsoleSink consoleSink_;
    DebugSink debugSink_;
    RollingFileSink fileSink_;
    RecordSink* testSink_ = nullptr;

    std::map<std::string, unsigned char> modules_;
    std::string logName_;
    Configuration config_;
    platform::MappingAccess regionAccess_;
    int regionSize_ = kHeaderSize;
    std::unique_ptr<CSharedMemRegion> region_;
    // The control block and ring when no region of our own could be had.
    struct FreeDeleter {
        void operator()(unsigned char* bytes) const { std::free(bytes); }
    };
    std::unique_ptr<unsigned char, FreeDeleter> privateData_;
    std::atomic<std::uint64_t> lost_{0};
    std::atomic<WriterHook> writerHook_{nullptr};
    std::atomic<void*> writerHookContext_{nullptr};
};

// The configuration path the next manager created by getTQLogInstV2 reads,
// instead of the file FindConfigFile finds. For tests and helper
// processes; empty restores the default. Not exported.
void SetConfigPathForTesting(const std::string& path);

}  // namespace tqlog

#endif

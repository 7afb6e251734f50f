// CTQLOGManagerImp: the one logging manager of the process.
//
// A thin layer over its parts: the Configuration (read once), the
// ModuleTable over the control block, and, behind Parts, the one sink
// every record goes to (SinkWrites), the AsyncWriter that feeds it in
// asynchronous mode, the region and the locks. Its operations are spread
// over files by concern: construction and the appender set-up
// (manager.cpp), configuration (config.cpp), the module operations
// (manager_modules.cpp), the log call (log_call.cpp) and fork (fork.cpp).
#ifndef TQLOG_CORE_MANAGER_H
#define TQLOG_CORE_MANAGER_H

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <memory>
#include <string>

#include "core/config_schema.h"
#include "core/module_table.h"
#include "core/writer_hook.h"
#include "tqlog.h"

namespace tqlog {

class RecordSink;

// Appender types.
enum AppenderType {
    kAppenderRing = 0,
    kAppenderConsole = 1,
    kAppenderDebugger = 2,
    kAppenderFile = 3
};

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

    // The va_list form of Log, shared with CLOG_FORMAT.
    bool LogV(unsigned char module, int level, const char* file, int line, const char* format,
              va_list args);

    // At process exit: the region's name goes when no other process holds it,
    // while the mapping stays for threads that still log.
    void ReleaseRegionName();

    // Around fork (fork.cpp): the forking thread takes the manager's locks,
    // so that the child's copies are free and its state is whole; the child
    // then builds a state of its own when it first needs one.
    void PrepareFork();
    void ResumeInParent();
    void ResumeInChild();

    // The table getTQLogModuleTable hands out: this manager's module count
    // and the shared entries; null while there is no control block.
    const TQLogModuleTable* PublishedTable() const { return modules_.Published(); }

    // Read-only views for the tests and the tools.
    SHMLOGHEAD* ControlBlock() const { return modules_.Control(); }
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
    // The region's data size: for the ring sink the configured size, or what
    // of it the shared memory had room for.
    int RegionSize() const;
    // Whether the control block lies in a region that readers can open,
    // rather than in a private block.
    bool HasSharedRegion() const;
    // Records accepted by the filter but dropped for lack of memory: no
    // block for them, a sink's work that ran out of memory, ring bytes that
    // the shared memory could not back. Any thread.
    std::uint64_t LostRecords() const;

    // Test seams. The sink every record goes to instead of the configured
    // one: set before InitAppender; it must outlive the manager's writes.
    // The hook the writer calls at each WriterPoint: set before the records
    // the test is about; null removes it.
    using WriterPoint = tqlog::WriterPoint;
    using WriterHook = tqlog::WriterHook;
    void SetSinkForTesting(RecordSink* sink);
    void SetWriterHookForTesting(WriterHook hook, void* context);

private:
    friend class ManagerTestPeer;
    // The sinks, the writer, the region and the locks (core/manager_parts.h).
    struct Parts;

    // Log after the filter: builds the record and writes or queues it. The
    // first form is the exception boundary of the second.
    bool WriteAccepted(unsigned char module, int level, const char* file, int line,
                       const char* format, va_list args);
    bool WriteAcceptedOrThrow(unsigned char module, int level, const char* file, int line,
                              const char* format, va_list args);
    // RegisterModule's steps; may throw std::bad_alloc, which RegisterModule
    // turns into its refusal.
    unsigned char RegisterModuleOrThrow(const char* name, unsigned char flags);
    // Takes the settings of config: the sink and mode, and the access group.
    void UseConfiguration(Configuration config);
    // The sink of the configured appender type (null for none), unless a
    // test gave one: the one place the sink is chosen.
    RecordSink* ChooseSink() const;
    // Hands the log directory and name to the file sink; may throw
    // std::bad_alloc.
    void ConfigureFileSink();
    // The region's data size the configuration asks for, and what of it the
    // shared memory has room for now (0: not even for the smallest ring).
    int ConfiguredRegionSize() const;
    int SharedRegionSizeThatFits() const;
    // The log name from the executable's file name, as InitAppender sets it;
    // false (name untouched) when the executable's path has no directory.
    bool MakeFinalLogName(std::string* name) const;
    // Opens the region of this process (a private block when none can be
    // had), starts the module table on its control block and hands the ring
    // to the ring sink. Throws std::bad_alloc, before it changes anything,
    // when memory runs out.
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
    bool IsValidModule(unsigned char module) { return EnsureOwnState() && modules_.Contains(module); }

    // What every log call reads comes first. The rule of each member:
    //
    // The module table: its count and entries are read without a lock
    // (acquire on the count pairs with the release of registration); its
    // names and its block change under the manager lock (ModuleTable).
    tqlog::ModuleTable modules_{this};
    // Set by the constructor and InitAppender, before the manager is
    // published; read-only after that.
    bool asyncMode_ = false;
    int appenderType_ = kAppenderRing;
    // True while the background writer takes the records: Log queues them.
    // Cleared by Shutdown under the stop lock, after which callers write
    // their records themselves. Sequentially consistent: Log's push and
    // second look pair with Shutdown's clear and drain (log_call.cpp).
    std::atomic<bool> queueOpen_{false};
    // Set in a forked child until it has a state of its own. Stored with
    // release ordering once the state is whole, loaded with acquire.
    std::atomic<bool> forkPending_{false};
    // Created with the manager, destroyed with it; the pointer never changes.
    std::unique_ptr<Parts> parts_;
    // Set by the constructor and InitAppender, and in a forked child under
    // both locks while its other threads wait in EnsureOwnState.
    std::string logName_;
    // Read once by the constructor. The two retention setters write their
    // fields from any thread; only this manager's accessors read them back.
    Configuration config_;
};

// The configuration path the next manager created by getTQLogInstV2 reads,
// instead of the file FindConfigFile finds. For tests and helper
// processes; empty restores the default. Not exported.
void SetConfigPathForTesting(const std::string& path);

}  // namespace tqlog

#endif

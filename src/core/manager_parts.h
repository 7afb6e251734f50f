// The parts of CTQLOGManagerImp that its callers need not see: the locks,
// the sinks and the one chosen for every record, the background writer, and
// the region with its control block and ring. For the manager's own files
// and its test peer only.
#ifndef TQLOG_CORE_MANAGER_PARTS_H
#define TQLOG_CORE_MANAGER_PARTS_H

#include <cstdlib>
#include <memory>

#include "core/async_writer.h"
#include "core/manager.h"
#include "core/sink_writes.h"
#include "platform/shared_mapping.h"
#include "shm/layout.h"
#include "shm/shared_mem_region.h"
#include "sinks/console_sink.h"
#include "sinks/debug_sink.h"
#include "sinks/file_sink.h"
#include "sinks/ring_sink.h"
#include "sync/mutex.h"

namespace tqlog {

struct CTQLOGManagerImp::Parts {
    explicit Parts(const ModuleNameSource* names)
        : writes(lock), writer(writes), consoleSink(names), debugSink(names), fileSink(names) {}

    // The manager lock: module registration and lookup, every write to the
    // sink (SinkWrites), a forked child's new state; fork holds it across
    // the copy.
    alignas(64) CTQMutex lock;
    // Serialises Shutdown, the queue's consumers once the writer has ended
    // (DrainOnCaller), the writes after Shutdown and a forked child's new
    // state. Taken before lock when both are held.
    CTQMutex stopLock;
    // The one sink of the manager, chosen by InitAppender before the first
    // record, and the lost-record count.
    SinkWrites writes;
    // Thread-safe by itself (AsyncWriter); started by InitAppender, stopped
    // by Shutdown under stopLock.
    AsyncWriter writer;

    // Each written only through writes, or set up before the first record.
    alignas(64) RingSink ringSink;
    ConsoleSink consoleSink;
    DebugSink debugSink;
    RollingFileSink fileSink;
    // Set by a test before InitAppender.
    RecordSink* testSink = nullptr;

    // Set by CreateRegion, in InitAppender or in a forked child under both
    // locks; read-only otherwise.
    std::unique_ptr<CSharedMemRegion> region;
    // The control block and ring when no region of our own could be had.
    struct FreeDeleter {
        void operator()(unsigned char* bytes) const { std::free(bytes); }
    };
    std::unique_ptr<unsigned char, FreeDeleter> privateData;
    int regionSize = kHeaderSize;
    // Whom the region is open to besides its owner: the configured access
    // group, when the system knows it. Set by the constructor.
    platform::MappingAccess regionAccess;
};

}  // namespace tqlog

#endif

// Points of the background writer's loop where a test can hold the writer.
#ifndef TQLOG_CORE_WRITER_HOOK_H
#define TQLOG_CORE_WRITER_HOOK_H

namespace tqlog {

// After a wake-up, once the keep-running flag has been read; after a drain.
enum class WriterPoint { kAfterWake, kAfterDrain };
using WriterHook = void (*)(WriterPoint point, void* context);

}  // namespace tqlog

#endif

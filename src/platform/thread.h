// Thread start and join.
#ifndef TQLOG_PLATFORM_THREAD_H
#define TQLOG_PLATFORM_THREAD_H

#include <cstdint>

namespace tqlog {
namespace platform {

// An opaque handle of a started thread; 0 means none.
using ThreadHandle = std::uintptr_t;

using ThreadEntry = void (*)(void* argument);

// Starts a thread running entry(argument) at once, through the runtime's own
// thread creation. Returns 0 when the thread could not be created.
ThreadHandle StartThread(ThreadEntry entry, void* argument);

// Waits without a limit for the thread to end and releases its handle.
void JoinThread(ThreadHandle handle);

// Releases the handle without waiting: for a forked child, which has no copy
// of the thread.
void ForgetThread(ThreadHandle handle);

}  // namespace platform
}  // namespace tqlog

#endif

// Work that must run when a thread ends. The runtimes' own thread-local
// destructors are not dependable everywhere (the 32-bit Windows runtime of
// the cross compiler corrupts its heap with them), so the library asks the
// system: a thread-specific key on POSIX, a fiber-local slot on Windows.
#ifndef TQLOG_PLATFORM_THREAD_EXIT_H
#define TQLOG_PLATFORM_THREAD_EXIT_H

namespace tqlog {
namespace platform {

using ThreadExitFunction = void (*)(void* argument);

// Makes function(argument) run on the calling thread when it ends, after
// the calls registered before it. Not for the process's first thread, whose
// end is the process's. False when the system could not take it (nothing
// will run then). Any thread.
bool CallAtThreadExit(ThreadExitFunction function, void* argument);

}  // namespace platform
}  // namespace tqlog

#endif

// How the library lives inside its process: it stays loaded once it has
// state that outlives a call, and it takes part in fork.
#ifndef TQLOG_PLATFORM_LIFETIME_H
#define TQLOG_PLATFORM_LIFETIME_H

namespace tqlog {
namespace platform {

// Keeps the library's code mapped until the process ends, so that a writer
// thread still running and the exit handlers never run unmapped code after
// the host has unloaded the library. On Windows the DLL is pinned; the Linux
// library is linked so that it is never unloaded, and nothing is left to do.
// Idempotent; any thread.
void KeepLibraryLoaded();

// Runs prepare just before the process forks (on the forking thread), and
// parent or child right after it, in the parent or in the child. Handlers
// registered later prepare first and resume last. Nothing on Windows, which
// does not fork.
void RunAroundFork(void (*prepare)(), void (*parent)(), void (*child)());

}  // namespace platform
}  // namespace tqlog

#endif

#ifdef _WIN32
#error "lifetime_posix.cpp is the POSIX implementation; build src/platform/win32 on Windows"
#endif

#include "platform/lifetime.h"

#include <pthread.h>

namespace tqlog {
namespace platform {

void KeepLibraryLoaded() {
    // libtqlog.so is linked with -z nodelete: dlclose never unmaps it.
}

void RunAroundFork(void (*prepare)(), void (*parent)(), void (*child)()) {
    pthread_atfork(prepare, parent, child);
}

}  // namespace platform
}  // namespace tqlog

/*
 * Each thread's calls form a linked list held under one process-wide pthread key, made on first
 * use; the key's destructor runs and frees the list when the thread ends.
 */
#ifdef _WIN32
#error "thread_exit_posix.cpp is the POSIX implementation; build src/platform/win32 on Windows"
#endif

#include "platform/thread_exit.h"

#include <new>

#include <pthread.h>

namespace tqlog {
namespace platform {

namespace {

// The calls of one thread, oldest first; the key's value is the list.
struct ExitCall {
    ThreadExitFunction function;
    void* argument;
    ExitCall* next;
};

// The key's value is already null when pthreads calls this, so a call registered by one of these
// functions starts a new list, left to a further destructor round.
void RunExitCalls(void* list) {
    for (auto* call = static_cast<ExitCall*>(list); call != nullptr;) {
        ExitCall* next = call->next;
        call->function(call->argument);
        delete call;
        call = next;
    }
}

pthread_key_t g_key;
bool g_keyMade = false;
pthread_once_t g_once = PTHREAD_ONCE_INIT;

void MakeKey() { g_keyMade = pthread_key_create(&g_key, &RunExitCalls) == 0; }

}  // namespace

bool CallAtThreadExit(ThreadExitFunction function, void* argument) {
    pthread_once(&g_once, &MakeKey);
    if (!g_keyMade) return false;
    auto* call = new (std::nothrow) ExitCall{function, argument, nullptr};
    if (call == nullptr) return false;
    auto* list = static_cast<ExitCall*>(pthread_getspecific(g_key));
    ExitCall** end = &list;
    while (*end != nullptr) end = &(*end)->next;
    *end = call;
    // A failed store unlinks the node before freeing it, since the head already under the key may
    // still lead to it.
    if (pthread_setspecific(g_key, list) != 0) {
        *end = nullptr;
        delete call;
        return false;
    }
    return true;
}

}  // namespace platform
}  // namespace tqlog

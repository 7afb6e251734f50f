// A fiber-local slot with a callback: Windows calls it with the slot's value
// when a thread ends.
#ifndef _WIN32
#error "thread_exit_win32.cpp is the Windows implementation of platform/thread_exit.h"
#endif

#include "platform/thread_exit.h"

#include <new>

#include <windows.h>

namespace tqlog {
namespace platform {

namespace {

// The calls of one thread, oldest first; the slot's value is the list.
struct ExitCall {
    ThreadExitFunction function;
    void* argument;
    ExitCall* next;
};

void WINAPI RunExitCalls(void* list) {
    for (auto* call = static_cast<ExitCall*>(list); call != nullptr;) {
        ExitCall* next = call->next;
        call->function(call->argument);
        delete call;
        call = next;
    }
}

DWORD Slot() {
    static const DWORD slot = FlsAlloc(&RunExitCalls);
    return slot;
}

}  // namespace

bool CallAtThreadExit(ThreadExitFunction function, void* argument) {
    DWORD slot = Slot();
    if (slot == FLS_OUT_OF_INDEXES) return false;
    auto* call = new (std::nothrow) ExitCall{function, argument, nullptr};
    if (call == nullptr) return false;
    auto* list = static_cast<ExitCall*>(FlsGetValue(slot));
    ExitCall** end = &list;
    while (*end != nullptr) end = &(*end)->next;
    *end = call;
    if (!FlsSetValue(slot, list)) {
        *end = nullptr;
        delete call;
        return false;
    }
    return true;
}

}  // namespace platform
}  // namespace tqlog

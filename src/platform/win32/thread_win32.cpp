// Threads start through the C runtime (_beginthreadex), which sets up the
// runtime's per-thread state that CreateThread would leave out.
#ifndef _WIN32
#error "thread_win32.cpp is the Windows implementation of platform/thread.h"
#endif

#include "platform/thread.h"

#include <new>

#include <process.h>
#include <windows.h>

namespace tqlog {
namespace platform {

namespace {

// Carries entry and argument through the single pointer that _beginthreadex passes on.
struct StartBlock {
    ThreadEntry entry;
    void* argument;
};

unsigned __stdcall Trampoline(void* raw) {
    // Copied to the stack so the heap block is freed before entry runs, however long that takes.
    StartBlock block = *static_cast<StartBlock*>(raw);
    delete static_cast<StartBlock*>(raw);
    block.entry(block.argument);
    return 0;
}

}  // namespace

ThreadHandle StartThread(ThreadEntry entry, void* argument) {
    if (entry == nullptr) return 0;
    auto* block = new (std::nothrow) StartBlock{entry, argument};
    if (block == nullptr) return 0;
    std::uintptr_t handle = _beginthreadex(nullptr, 0, &Trampoline, block, 0, nullptr);
    // No thread started, so Trampoline will not free the block. After a successful start the block
    // belongs to the new thread and may already be gone.
    if (handle == 0) {
        delete block;
        return 0;
    }
    return static_cast<ThreadHandle>(handle);
}

// Closes the handle after the wait, so a handle can be joined or forgotten once, not both.
void JoinThread(ThreadHandle handle) {
    if (handle == 0) return;
    HANDLE thread = reinterpret_cast<HANDLE>(handle);
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
}

// Closing the handle does not stop the thread, which runs on.
void ForgetThread(ThreadHandle handle) {
    if (handle != 0) CloseHandle(reinterpret_cast<HANDLE>(handle));
}

}  // namespace platform
}  // namespace tqlog

#ifdef _WIN32
#error "thread_posix.cpp is the POSIX implementation; build src/platform/win32 on Windows"
#endif

#include "platform/thread.h"

#include <new>

#include <pthread.h>

namespace tqlog {
namespace platform {

namespace {

// The handle points at this block, so that the handle type stays an integer
// whatever pthread_t is on the system.
struct ThreadBlock {
    pthread_t thread;
    ThreadEntry entry;
    void* argument;
};

void* Trampoline(void* block) {
    // Only entry and argument are read here: `thread` is written by
    // pthread_create concurrently with the start of this function.
    auto* self = static_cast<ThreadBlock*>(block);
    self->entry(self->argument);
    return nullptr;
}

}  // namespace

ThreadHandle StartThread(ThreadEntry entry, void* argument) {
    if (entry == nullptr) return 0;
    auto* block = new (std::nothrow) ThreadBlock{};
    if (block == nullptr) return 0;
    block->entry = entry;
    block->argument = argument;
    if (pthread_create(&block->thread, nullptr, &Trampoline, block) != 0) {
        delete block;
        return 0;
    }
    return reinterpret_cast<ThreadHandle>(block);
}

void JoinThread(ThreadHandle handle) {
    if (handle == 0) return;
    auto* block = reinterpret_cast<ThreadBlock*>(handle);
    pthread_join(block->thread, nullptr);
    delete block;
}

void ForgetThread(ThreadHandle handle) {
    delete reinterpret_cast<ThreadBlock*>(handle);
}

}  // namespace platform
}  // namespace tqlog

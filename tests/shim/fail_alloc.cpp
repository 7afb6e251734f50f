// An allocator that runs out, preloaded into a host (LD_PRELOAD). Once the
// host arms it (tqlog_fail_alloc_start), the allocation numbered
// TQLOG_FAIL_ALLOC_FROM, counted from then on, and every one after it fail
// with ENOMEM, until the host lets memory come back (tqlog_fail_alloc_stop).
// operator new allocates through malloc, so it throws std::bad_alloc then.
// Everything else goes to the C library's own allocator.
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdlib>

extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* block, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
}

namespace {

std::atomic<bool> g_armed{false};
std::atomic<long> g_calls{0};
long g_failFrom = 0;

// Counts the call while armed; true when it is to fail.
bool Fails() {
    if (!g_armed.load(std::memory_order_relaxed)) return false;
    if (g_calls.fetch_add(1, std::memory_order_relaxed) + 1 < g_failFrom) return false;
    errno = ENOMEM;
    return true;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) void tqlog_fail_alloc_start() {
    const char* from = std::getenv("TQLOG_FAIL_ALLOC_FROM");
    g_failFrom = from != nullptr ? std::strtol(from, nullptr, 10) : 0;
    g_calls.store(0);
    g_armed.store(g_failFrom > 0);
}

__attribute__((visibility("default"))) void tqlog_fail_alloc_stop() { g_armed.store(false); }

// The allocations counted since the start.
__attribute__((visibility("default"))) long tqlog_fail_alloc_calls() { return g_calls.load(); }

__attribute__((visibility("default"))) void* malloc(std::size_t size) {
    return Fails() ? nullptr : __libc_malloc(size);
}

__attribute__((visibility("default"))) void* calloc(std::size_t count, std::size_t size) {
    return Fails() ? nullptr : __libc_calloc(count, size);
}

__attribute__((visibility("default"))) void* realloc(void* block, std::size_t size) {
    return size != 0 && Fails() ? nullptr : __libc_realloc(block, size);
}

__attribute__((visibility("default"))) void* memalign(std::size_t alignment, std::size_t size) {
    return Fails() ? nullptr : __libc_memalign(alignment, size);
}

__attribute__((visibility("default"))) void* aligned_alloc(std::size_t alignment, std::size_t size) {
    return Fails() ? nullptr : __libc_memalign(alignment, size);
}

__attribute__((visibility("default"))) int posix_memalign(void** out, std::size_t alignment, std::size_t size) {
    if (Fails()) return ENOMEM;
    void* block = __libc_memalign(alignment, size);
    if (block == nullptr) return ENOMEM;
    *out = block;
    return 0;
}

}  // extern "C"

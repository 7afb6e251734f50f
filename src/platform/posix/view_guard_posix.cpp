#ifdef _WIN32
#error "view_guard_posix.cpp is POSIX only: a Windows section never shrinks under its views"
#endif

#include "platform/posix/view_guard_posix.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <mutex>

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

namespace tqlog {
namespace platform {

namespace {

// A reader handle holds one view (two while it attaches) and a manager one,
// and a tool that follows every host holds a handle per host; the table is
// searched in the signal handler, so it is a fixed array of atomics. Sized
// past the descriptors a process may usually keep open (each view holds
// one); its untouched pages cost no memory.
constexpr int kSlots = 4096;

struct Slot {
    std::atomic<std::uintptr_t> start{0};  // 0: free
    std::atomic<std::size_t> size{0};
    std::atomic<bool> cut{false};
    std::atomic<bool> taken{false};
};

Slot g_slots[kSlots];
struct sigaction g_previous;
std::uintptr_t g_pageSize = 4096;
bool g_installed = false;
std::once_flag g_installOnce;

// The handler that was there before: a fault that is not ours is handled as
// it would have been without us.
void PassOn(int signal, siginfo_t* info, void* context) {
    if (g_previous.sa_flags & SA_SIGINFO) {
        if (g_previous.sa_sigaction != nullptr) {
            g_previous.sa_sigaction(signal, info, context);
            return;
        }
    } else if (g_previous.sa_handler != SIG_DFL && g_previous.sa_handler != SIG_IGN &&
               g_previous.sa_handler != nullptr) {
        g_previous.sa_handler(signal);
        return;
    }
    // Default action (an ignored SIGBUS from a fault would repeat for ever):
    // returning re-runs the access, which now ends the process.
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(SIGBUS, &fallback, nullptr);
}

void OnBusError(int signal, siginfo_t* info, void* context) {
    const int savedErrno = errno;
    const auto address = reinterpret_cast<std::uintptr_t>(info != nullptr ? info->si_addr : nullptr);
    for (Slot& slot : g_slots) {
        std::uintptr_t start = slot.start.load(std::memory_order_acquire);
        std::size_t size = slot.size.load(std::memory_order_relaxed);
        if (start == 0 || address < start || address - start >= size) continue;
        // The rest of the view, from the faulting page on, becomes private
        // zero pages; mmap is a plain system call here, safe in a handler.
        std::uintptr_t page = address & ~(g_pageSize - 1);
        void* replaced = mmap(reinterpret_cast<void*>(page), start + size - page, PROT_READ | PROT_WRITE,
                              MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
        if (replaced == MAP_FAILED) break;
        slot.cut.store(true, std::memory_order_release);
        errno = savedErrno;
        return;
    }
    errno = savedErrno;
    PassOn(signal, info, context);
}

void Install() {
    long page = sysconf(_SC_PAGESIZE);
    if (page > 0) g_pageSize = static_cast<std::uintptr_t>(page);
    struct sigaction action {};
    action.sa_sigaction = &OnBusError;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    g_installed = sigaction(SIGBUS, &action, &g_previous) == 0;
}

}  // namespace

int GuardView(void* start, std::size_t size) {
    if (start == nullptr || size == 0) return -1;
    std::call_once(g_installOnce, Install);
    if (!g_installed) return -1;
    for (int i = 0; i < kSlots; ++i) {
        bool expected = false;
        if (!g_slots[i].taken.compare_exchange_strong(expected, true)) continue;
        g_slots[i].cut.store(false, std::memory_order_relaxed);
        g_slots[i].size.store(size, std::memory_order_relaxed);
        g_slots[i].start.store(reinterpret_cast<std::uintptr_t>(start), std::memory_order_release);
        return i;
    }
    return -1;
}

void UnguardView(int slot) {
    if (slot < 0 || slot >= kSlots) return;
    g_slots[slot].start.store(0, std::memory_order_release);
    g_slots[slot].taken.store(false, std::memory_order_release);
}

bool IsViewCut(int slot) {
    return slot >= 0 && slot < kSlots && g_slots[slot].cut.load(std::memory_order_acquire);
}

}  // namespace platform
}  // namespace tqlog

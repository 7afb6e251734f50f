#ifdef _WIN32
#error "event_posix.cpp is the POSIX implementation; build src/platform/win32 on Windows"
#endif

#include "platform/event.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <new>

#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

namespace tqlog {
namespace platform {

namespace {

// The signal lives in user space; the futex is only the place to sleep. Set
// is a single atomic exchange unless a waiter sleeps, so a log call that
// signals once per record costs no system call while the writer is busy.
struct FutexEvent {
    std::atomic<std::uint32_t> signalled{0};  // 0 or 1; the futex word
    std::atomic<std::uint32_t> waiters{0};    // threads inside Wait
};

static_assert(sizeof(FutexEvent) <= 128, "AutoResetEvent storage is too small");
static_assert(alignof(FutexEvent) <= 8, "AutoResetEvent storage is not aligned enough");
static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t) &&
                  std::atomic<std::uint32_t>::is_always_lock_free,
              "the futex word must be a plain 32-bit word");

FutexEvent* Native(unsigned char* storage) {
    return std::launder(reinterpret_cast<FutexEvent*>(storage));
}

std::uint32_t* FutexWord(FutexEvent* event) {
    return reinterpret_cast<std::uint32_t*>(&event->signalled);
}

bool TryConsume(FutexEvent* event) {
    std::uint32_t expected = 1;
    return event->signalled.compare_exchange_strong(expected, 0);
}

enum class Sleep {
    kWoken,     // woken, interrupted, or the word changed first: test again
    kTimedOut,  // the deadline passed
    kFailed     // the futex refused the wait (EINVAL, EFAULT, ENOSYS, ...)
};

// Sleeps while the word is still 0, until a wake-up or the absolute
// CLOCK_MONOTONIC deadline (none: no limit). An error that is neither an
// interruption nor a changed word would come back at once on every call, so
// it is a failure, never taken for a wake-up that would make Wait spin.
Sleep SleepWhileUnsignalled(FutexEvent* event, const timespec* deadline) {
    long rc = syscall(SYS_futex, FutexWord(event), FUTEX_WAIT_BITSET | FUTEX_PRIVATE_FLAG, 0u,
                      deadline, nullptr, FUTEX_BITSET_MATCH_ANY);
    if (rc == 0) return Sleep::kWoken;
    switch (errno) {
    case EINTR:
    case EAGAIN:
        return Sleep::kWoken;
    case ETIMEDOUT:
        return Sleep::kTimedOut;
    default:
        return Sleep::kFailed;
    }
}

timespec DeadlineAfter(int milliseconds) {
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += milliseconds / 1000;
    deadline.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    return deadline;
}

}  // namespace

AutoResetEvent::AutoResetEvent(const char* /*name*/) { new (storage_) FutexEvent; }

AutoResetEvent::~AutoResetEvent() { Native(storage_)->~FutexEvent(); }

bool AutoResetEvent::IsValid() const { return true; }

void AutoResetEvent::Set() {
    FutexEvent* event = Native(storage_);
    // While the event is signalled, Set is one load. The load is sequentially
    // consistent: if it still sees the signal, it comes before the waiter's
    // consuming exchange in the single order of such accesses, and so does
    // whatever the caller published with a sequentially consistent store
    // before Set (the queue's push does): the waiter, looking after its
    // exchange, sees it. Only an unsignalled event takes the exchange, which
    // with the load of waiters pairs with the waiter's increment then test,
    // so one of the two sides always sees the other and no wake-up is lost.
    if (event->signalled.load() != 0) return;
    if (event->signalled.exchange(1) != 0) return;
    if (event->waiters.load() == 0) return;
    syscall(SYS_futex, FutexWord(event), FUTEX_WAKE | FUTEX_PRIVATE_FLAG, 1, nullptr, nullptr, 0);
}

bool AutoResetEvent::Wait(int milliseconds) {
    FutexEvent* event = Native(storage_);
    if (TryConsume(event)) return true;
    const bool limited = milliseconds > 0;
    const timespec deadline = limited ? DeadlineAfter(milliseconds) : timespec{};

    event->waiters.fetch_add(1);
    bool consumed = false;
    for (;;) {
        if (TryConsume(event)) {
            consumed = true;
            break;
        }
        // Woken, interrupted or the word changed before the sleep: test again.
        // On a time-out or a failure, a signal that came meanwhile still counts.
        if (SleepWhileUnsignalled(event, limited ? &deadline : nullptr) != Sleep::kWoken) {
            consumed = TryConsume(event);
            break;
        }
    }
    event->waiters.fetch_sub(1);
    return consumed;
}

}  // namespace platform
}  // namespace tqlog

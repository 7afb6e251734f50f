// The auto-reset event is a kernel event. A name makes it shareable: an
// existing event of that name is opened before a new one is created, so two
// objects constructed with one name share a single event.
//
// An unnamed event also keeps a pending flag in user space, so that Set on
// an event that is already signalled makes no kernel call: a log call
// signals once per record, while the writer needs one wake-up per drain.
// A named event may be set and waited on from different processes, whose
// flags would not agree, so it always goes to the kernel.
#ifndef _WIN32
#error "event_win32.cpp is the Windows implementation of platform/event.h"
#endif

#include "platform/event.h"

#include <atomic>
#include <new>

#include <windows.h>

namespace tqlog {
namespace platform {

namespace {

struct EventState {
    HANDLE handle = nullptr;
    bool shared = false;
    // True from the Set that issues SetEvent until a successful wait has
    // consumed that signal.
    std::atomic<bool> pending{false};
};

EventState& State(unsigned char* storage) {
    return *reinterpret_cast<EventState*>(storage);
}
const EventState& State(const unsigned char* storage) {
    return *reinterpret_cast<const EventState*>(storage);
}

}  // namespace

AutoResetEvent::AutoResetEvent(const char* name) {
    static_assert(sizeof(EventState) <= sizeof(storage_), "storage too small");
    static_assert(alignof(EventState) <= 8, "storage under-aligned");
    EventState* state = new (storage_) EventState;
    state->shared = name != nullptr;
    if (name != nullptr) state->handle = OpenEventA(EVENT_ALL_ACCESS, TRUE, name);
    if (state->handle == nullptr) state->handle = CreateEventA(nullptr, FALSE, FALSE, name);
}

AutoResetEvent::~AutoResetEvent() {
    EventState& state = State(storage_);
    if (state.handle != nullptr) CloseHandle(state.handle);
    state.handle = nullptr;
    state.~EventState();
}

bool AutoResetEvent::IsValid() const {
    return State(storage_).handle != nullptr;
}

void AutoResetEvent::Set() {
    EventState& state = State(storage_);
    if (state.handle == nullptr) return;
    // A pending flag costs one load. It is sequentially consistent, like the
    // waiter's exchange that takes the flag back: a Set that still sees the
    // flag comes before that exchange, and so does what the caller published
    // with a sequentially consistent store before Set, which the waiter then
    // sees.
    if (!state.shared && state.pending.load()) return;
    if (!state.shared && state.pending.exchange(true)) return;
    SetEvent(state.handle);
}

bool AutoResetEvent::Wait(int milliseconds) {
    EventState& state = State(storage_);
    if (state.handle == nullptr) return false;
    DWORD limit = milliseconds <= 0 ? INFINITE : static_cast<DWORD>(milliseconds);
    if (WaitForSingleObject(state.handle, limit) != WAIT_OBJECT_0) return false;
    // The signal is consumed: the next Set must reach the kernel again. An
    // exchange, not a store, so that a Set which found the flag still up
    // (and skipped its SetEvent) is ordered before the caller's next reads.
    if (!state.shared) state.pending.exchange(false);
    return true;
}

}  // namespace platform
}  // namespace tqlog

// The auto-reset event is a kernel event. A name makes it shareable: an
// existing event of that name is opened before a new one is created, so two
// objects constructed with one name share a single event.
#ifndef _WIN32
#error "event_win32.cpp is the Windows implementation of platform/event.h"
#endif

#include "platform/event.h"

#include <new>

#include <windows.h>

namespace tqlog {
namespace platform {

namespace {
HANDLE& Handle(unsigned char* storage) {
    return *reinterpret_cast<HANDLE*>(storage);
}
HANDLE Handle(const unsigned char* storage) {
    return *reinterpret_cast<const HANDLE*>(storage);
}
}  // namespace

AutoResetEvent::AutoResetEvent(const char* name) {
    static_assert(sizeof(HANDLE) <= sizeof(storage_), "storage too small");
    HANDLE* handle = new (storage_) HANDLE(nullptr);
    if (name != nullptr) *handle = OpenEventA(EVENT_ALL_ACCESS, TRUE, name);
    if (*handle == nullptr) *handle = CreateEventA(nullptr, FALSE, FALSE, name);
}

AutoResetEvent::~AutoResetEvent() {
    HANDLE& handle = Handle(storage_);
    if (handle != nullptr) CloseHandle(handle);
    handle = nullptr;
}

bool AutoResetEvent::IsValid() const {
    return Handle(storage_) != nullptr;
}

void AutoResetEvent::Set() {
    HANDLE handle = Handle(storage_);
    if (handle != nullptr) SetEvent(handle);
}

bool AutoResetEvent::Wait(int milliseconds) {
    HANDLE handle = Handle(storage_);
    if (handle == nullptr) return false;
    DWORD limit = milliseconds <= 0 ? INFINITE : static_cast<DWORD>(milliseconds);
    return WaitForSingleObject(handle, limit) == WAIT_OBJECT_0;
}

}  // namespace platform
}  // namespace tqlog

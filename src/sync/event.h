// CTQEvent: an auto-reset event that one thread signals and another waits on.
#ifndef TQLOG_SYNC_EVENT_H
#define TQLOG_SYNC_EVENT_H

#include "platform/event.h"

namespace tqlog {

class CTQEvent {
public:
    // Opens or creates the event of that name (null: an unnamed event). A
    // failure is silent: Set then does nothing and Wait returns false at once.
    explicit CTQEvent(const char* name = nullptr) : event_(name) {}
    virtual ~CTQEvent() = default;
    CTQEvent(const CTQEvent&) = delete;
    CTQEvent& operator=(const CTQEvent&) = delete;

    bool IsValid() const { return event_.IsValid(); }
    void Set() { event_.Set(); }
    // True only when signalled; milliseconds <= 0 waits without a limit.
    bool Wait(int milliseconds) { return event_.Wait(milliseconds); }

private:
    platform::AutoResetEvent event_;
};

}  // namespace tqlog

#endif

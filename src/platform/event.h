// An unnamed auto-reset event with a timed wait. A successful wait consumes
// the signal; signals given while nobody waits leave one pending signal.
#ifndef TQLOG_PLATFORM_EVENT_H
#define TQLOG_PLATFORM_EVENT_H

namespace tqlog {
namespace platform {

class AutoResetEvent {
public:
    // Creates the event, not signalled. On Windows a non-null name opens or
    // creates a named event; POSIX events are always process-local.
    explicit AutoResetEvent(const char* name = nullptr);
    ~AutoResetEvent();
    AutoResetEvent(const AutoResetEvent&) = delete;
    AutoResetEvent& operator=(const AutoResetEvent&) = delete;

    // False when the event could not be created: Set then does nothing and
    // Wait returns false at once.
    bool IsValid() const;
    // Signals the event. Cheap on the hot path: one load when the event is
    // already signalled, no system call when nobody waits. Safe from any
    // thread. The waiter that returns from Wait sees what the caller stored
    // before Set with a sequentially consistent store or read-modify-write
    // (weaker stores may be seen late: such a Set can find the signal still
    // up just before the waiter takes it).
    void Set();
    // Waits until signalled (true) or until milliseconds have passed (false);
    // also false when the system refuses the wait.
    // milliseconds <= 0 means no limit. One waiting thread at a time.
    bool Wait(int milliseconds);

private:
    alignas(8) unsigned char storage_[128];
};

}  // namespace platform
}  // namespace tqlog

#endif

#include "sync/thread.h"

namespace tqlog {

CTQThread::~CTQThread() {
    // A derived worker has stopped its thread in its own destructor already,
    // so Run() is never called on a half-destroyed object; this Stop is for
    // workers that did not.
    Stop();
}

bool CTQThread::Start() {
    keepRunning_.store(true);
    thread_ = platform::StartThread(&CTQThread::Entry, this);
    return thread_ != 0;
}

void CTQThread::Stop() {
    keepRunning_.store(false);
    if (thread_ == 0) return;
    platform::JoinThread(thread_);
    thread_ = 0;
}
void CTQThread::ForgetAfterFork() {
    keepRunning_.store(false);
    platform::ForgetThread(thread_);
    thread_ = 0;
}

void CTQThread::Entry(void* self) {
    // The thread's exit code is 0 whatever Run returns.
    if (self != nullptr) static_cast<CTQThread*>(self)->Run();
}

}  // namespace tqlog

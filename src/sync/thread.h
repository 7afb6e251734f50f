// CTQThread, an abstract worker that runs Run() on its own thread, and
// CTQThreadDele<T>, which runs a member function of a T object.
//
// Start is called once per worker, and again only after ForgetAfterFork.
// Stop and the destructor must not run on the worker's own thread, nor on
// two threads at once. The keep-running flag is the only state the
// worker thread shares with its owner.
#ifndef TQLOG_SYNC_THREAD_H
#define TQLOG_SYNC_THREAD_H

#include <atomic>

#include "platform/thread.h"

namespace tqlog {

class CTQThread {
public:
    CTQThread() = default;
    // Stops the thread (Stop).
    virtual ~CTQThread();
    CTQThread(const CTQThread&) = delete;
    CTQThread& operator=(const CTQThread&) = delete;

    // Sets the keep-running flag and starts a thread running Run(). False when
    // the thread could not be created.
    bool Start();
    // Clears the keep-running flag; neither signals nor waits.
    void RequestStop() { keepRunning_.store(false); }
    // Clears the flag and waits for the thread's end: the thread's body must
    // notice the flag (its owner wakes it). Harmless when no thread runs.
    void Stop();
    // In a forked child, where the thread does not exist: forgets it without
    // waiting and clears the flag, so that Start may run a new one.
    void ForgetAfterFork();
    // The keep-running flag, for thread bodies.
    bool IsRunning() const { return keepRunning_.load(); }

protected:
    virtual int Run() = 0;

private:
    static void Entry(void* self);

    std::atomic<bool> keepRunning_{false};
    platform::ThreadHandle thread_ = 0;
};

template <class T>
class CTQThreadDele : public CTQThread {
public:
    using MemberFunction = int (T::*)(int);

    CTQThreadDele() = default;
    ~CTQThreadDele() override { Stop(); }

    // Runs (object->*function)(argument) on a new thread. False for a null
    // object (nothing is created) or when the base Start fails.
    bool Start(T* object, MemberFunction function, int argument) {
        if (object == nullptr) return false;
        argument_ = argument;
        object_ = object;
        function_ = function;
        return CTQThread::Start();
    }

protected:
    int Run() override {
        if (function_ != nullptr && object_ != nullptr) return (object_->*function_)(argument_);
        return 0;
    }

private:
    T* object_ = nullptr;
    MemberFunction function_ = nullptr;
    int argument_ = 0;
};

}  // namespace tqlog

#endif

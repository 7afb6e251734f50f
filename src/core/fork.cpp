// The manager across fork. The forking thread holds the manager's locks
// while the process is copied, so no other thread of the parent holds them
// in the child's copy, and no synchronous write or registration is caught
// half-done. The child then shares nothing with its parent: on its first use
// it builds a region named after its own process id (holding the parent's
// modules with their current levels), its own ring, log name, queue and, in
// asynchronous mode, its own writer. A child that never logs builds nothing
// and leaves the parent's region alone.
#include <new>

#include "core/contain.h"
#include "core/manager.h"
#include "core/manager_parts.h"
#include "shm/layout.h"
#include "util/paths.h"
#include "util/process_id.h"

namespace tqlog {

void CTQLOGManagerImp::PrepareFork() {
    parts_->stopLock.Lock();
    parts_->lock.Lock();
}

void CTQLOGManagerImp::ResumeInParent() {
    parts_->lock.Unlock();
    parts_->stopLock.Unlock();
}

void CTQLOGManagerImp::ResumeInChild() {
    // The writer thread was not copied into the child.
    parts_->writer.ForgetAfterFork();
    forkPending_.store(true, std::memory_order_release);
    parts_->lock.ResetInForkedChild();
    parts_->stopLock.ResetInForkedChild();
}

bool CTQLOGManagerImp::AdoptOwnStateAfterFork() {
    ScopedLock stop(&parts_->stopLock);
    ScopedLock hold(&parts_->lock);
    if (!forkPending_.load()) return true;  // another thread of the child was first
    return RunContained([&] { BuildOwnStateAfterFork(); });
}

void CTQLOGManagerImp::BuildOwnStateAfterFork() {
    // The parent's queued records are the parent's to write.
    parts_->writer.DropQueueAfterFork();

    // What can run out of memory comes first and changes nothing the child
    // relies on until then: a failure leaves it on its parent's view, which
    // it does not write, and its next call tries again. The name first: the
    // file sink takes it with the new region.
    std::string name;
    if (!MakeFinalLogName(&name)) name = GetExeName() + "_" + GetProcessIdString();
    logName_.swap(name);
    ConfigureFileSink();

    // Until the new region exists this process still maps the parent's, and
    // reads the module entries from it as they are now. The parent's view
    // goes when the new region takes its place; the mapping layer leaves the
    // parent's name alone.
    ModuleEntry modules[kMaxModules];
    const std::uint8_t count = modules_.CopyEntries(modules);
    if (modules_.Control() != nullptr) {
        CreateRegion();
        modules_.Restore(modules, count);
    }

    // The child's files carry its own pid: the next record starts one.
    parts_->fileSink.Restart();

    if (modules_.Control() == nullptr || (queueOpen_.load() && !parts_->writer.Start())) {
        queueOpen_.store(false);
    }
    forkPending_.store(false, std::memory_order_release);
}

}  // namespace tqlog

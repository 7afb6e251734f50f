// The library's exception boundary. No exception may leave the library: a
// logger never throws into its caller, and one that left the writer's thread
// would end the process. Where the library's own work can throw (an
// allocation that fails), it runs through RunContained, which cuts that work
// short; the caller counts what was dropped and goes on.
#ifndef TQLOG_CORE_CONTAIN_H
#define TQLOG_CORE_CONTAIN_H

#include <cxxabi.h>

namespace tqlog {

// Runs work(); false when it threw. The cancellation of a thread unwinds
// through here as the C library's forced unwind, which is no failure of
// ours and must go on to the thread's end.
template <class Work>
bool RunContained(Work&& work) {
    try {
        work();
        return true;
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (...) {
        return false;
    }
}

}  // namespace tqlog

#endif

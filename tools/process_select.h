// Naming the process a command works on: a process id, or the executable
// name of exactly one running process that publishes a control block; and
// attaching the process's reader to it, with the reason on standard error
// when that fails.
#ifndef TQLOGCTL_PROCESS_SELECT_H
#define TQLOGCTL_PROCESS_SELECT_H

#include <string>
#include <vector>

#include "tqlog.h"

namespace tqlogctl {

// Ids of the running processes that have an object under one of their
// region names, sorted. Objects left behind by processes that ended are not
// listed.
std::vector<int> FindPublishingProcesses();

// Process ids on the command line: positive decimal numbers.
bool ParsePid(const std::string& text, int* pid);

// Whether an executable name is the one asked for: the same, or the same
// without a ".exe" ending (in any case).
bool ExecutableNameMatches(const std::string& executable, const std::string& asked);

// The publishing processes whose executable has that name, sorted.
std::vector<int> ProcessesNamed(const std::string& name);

// A pid, or the one publishing process of that name. Returns kOk with *pid
// set, or prints why not and returns kUsage (several processes: their pids
// are listed) or kNoControlBlock (none).
int ResolveProcess(const std::string& pidOrName, int* pid);

// The process's reader, attached to pid. Returns kOk, or prints why not and
// returns kFailed, kNoControlBlock or kAccessRefused.
int AttachProcess(int pid, ITQLOGReader** reader);

// Why the reader could not attach to pid: the exit code (kNoControlBlock or
// kAccessRefused), the sentence for standard error, and a few words for a
// table.
struct AttachTrouble {
    int code;
    std::string sentence;
    std::string words;
};
AttachTrouble WhyNotAttached(int pid);

// For commands that read records: kOk when the attached process keeps a
// ring, else prints where its records go and returns kFailed.
int RequireRing(ITQLOGReader* reader, int pid);

}  // namespace tqlogctl

#endif

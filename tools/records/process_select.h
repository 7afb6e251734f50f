// Naming the process a command works on: a process id, or the executable
// name of exactly one running process that publishes a control block; and
// attaching a ring's reader to it, with the reason on standard error when
// that fails.
#ifndef TQLOGCTL_RECORDS_PROCESS_SELECT_H
#define TQLOGCTL_RECORDS_PROCESS_SELECT_H

#include <memory>
#include <string>
#include <vector>

#include "records/ring.h"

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

// What a command asks of the process it opens.
enum class Needs {
    kControlBlock,  // its module table
    kRing           // records: a process of a text sink is refused
};

// Resolve, attach, require a ring, name the executable: a ring attached to
// the process (pid, or the name of one publishing process). Returns kOk with
// *ring set, or prints why not and returns the exit code (kUsage,
// kNoControlBlock, kAccessRefused, kFailed).
int OpenProcess(const std::string& pidOrName, Needs needs, std::unique_ptr<Ring>* ring);
// The same for a process id.
int OpenProcessId(int pid, Needs needs, std::unique_ptr<Ring>* ring);

// The same without a word on standard error, for processes nobody named
// (--all): kOk with *ring set; kNoControlBlock when the reader cannot attach
// (the host may still be setting its block up); kFailed for a process that
// keeps no ring.
int TryOpenRing(int pid, std::unique_ptr<Ring>* ring);

// Why the reader could not attach to pid: the exit code (kNoControlBlock or
// kAccessRefused), the sentence for standard error, and a few words for a
// table.
struct AttachTrouble {
    int code;
    std::string sentence;
    std::string words;
};
AttachTrouble WhyNotAttached(int pid);


}  // namespace tqlogctl

#endif

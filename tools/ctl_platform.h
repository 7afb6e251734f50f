// What tqlogctl needs from the operating system beyond the reader: finding
// the processes that publish a control block, their names, whether they
// still run, and why a region cannot be opened. One implementation per
// platform (ctl_platform_posix.cpp, ctl_platform_win32.cpp).
#ifndef TQLOGCTL_CTL_PLATFORM_H
#define TQLOGCTL_CTL_PLATFORM_H

#include <string>
#include <vector>

namespace tqlogctl {

// Ids of the running processes whose shared region name can be seen, sorted
// and without repeats. Objects left behind by processes that ended are not
// listed.
std::vector<int> FindPublishingProcesses();

// The executable's file name of a process, empty when it cannot be read.
std::string ExecutableName(int processId);

// Whether a process with this id runs (it may belong to another user).
bool ProcessAlive(int processId);

enum class RegionState {
    kMissing,  // no object under the process's region names
    kPresent,  // an object exists and this process may open it
    kRefused   // an object exists but opening it is not permitted
};
// Looks at the process's region objects themselves, without the reader, to
// tell a refused access from a missing region. Creates nothing.
RegionState CheckRegion(int processId);

void SleepMs(int milliseconds);

// The name of the user a process runs as, empty when it cannot be told.
std::string ProcessUser(int processId);

// The folder of the loaded tqlog library, with a trailing separator; empty
// when it cannot be found.
std::string LibraryDirectory();

// An environment variable as the library reads it: on Linux not at all in a
// set-user-ID or otherwise elevated process. Empty when unset.
std::string SecureEnvironment(const char* name);

// Whether standard output is a terminal.
bool StandardOutputIsTerminal();

// Creates one directory level; true when it exists afterwards.
bool MakeDirectory(const std::string& path);

// Makes standard output pass bytes unchanged (no LF to CR LF on Windows), so
// that records, which bring their own line ends, are printed as they are.
void UseBinaryStandardOutput();

}  // namespace tqlogctl

#endif

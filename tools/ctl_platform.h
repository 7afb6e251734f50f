// What tqlogctl needs from the operating system beyond the reader and the
// library's region lookup (src/shm/region_lookup.h): the names and users of
// processes, and whether they still run. One implementation per platform
// (ctl_platform_posix.cpp, ctl_platform_win32.cpp).
#ifndef TQLOGCTL_CTL_PLATFORM_H
#define TQLOGCTL_CTL_PLATFORM_H

#include <string>

namespace tqlogctl {

// The executable's file name of a process, empty when it cannot be read.
std::string ExecutableName(int processId);

// Whether a process with this id runs (it may belong to another user).
bool ProcessAlive(int processId);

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

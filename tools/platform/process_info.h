// What tqlogctl needs to know of other processes beyond the reader and the
// library's region lookup (src/shm/region_lookup.h): their names and users,
// and whether they still run. One implementation per platform
// (process_info_posix.cpp, process_info_win32.cpp).
#ifndef TQLOGCTL_PLATFORM_PROCESS_INFO_H
#define TQLOGCTL_PLATFORM_PROCESS_INFO_H

#include <string>

namespace tqlogctl {

// The executable's file name of a process, empty when it cannot be read.
std::string ExecutableName(int processId);

// Whether a process with this id runs (it may belong to another user).
bool ProcessAlive(int processId);

void SleepMs(int milliseconds);

// The name of the user a process runs as, empty when it cannot be told.
std::string ProcessUser(int processId);
// The name of a user given in the library's text form (platform::UsersOf:
// a uid on POSIX, a SID on Windows); that text when it has no name.
std::string UserNamed(const std::string& user);

// The machine's name, "-" when it cannot be read.
std::string MachineName();

// The folder of the loaded tqlog library, with a trailing separator; empty
// when it cannot be found.
std::string LibraryDirectory();

}  // namespace tqlogctl

#endif

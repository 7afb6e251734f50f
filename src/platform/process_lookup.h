// Processes by their id: this process's own, whether one runs, its session,
// the users whose objects count as its own, and which processes run. The
// reader finds a process's region with these, and tqlogctl builds the same
// files (with the region naming of src/shm) to tell why it found none.
#ifndef TQLOG_PLATFORM_PROCESS_LOOKUP_H
#define TQLOG_PLATFORM_PROCESS_LOOKUP_H

#include <cstdint>
#include <string>
#include <vector>

namespace tqlog {
namespace platform {

std::uint32_t CurrentProcessId();
// Whether a process with this id exists (it may belong to another user).
bool ProcessExists(std::uint32_t processId);
// The session of a process (Windows session, POSIX session leader id);
// 0 when it cannot be read.
std::uint32_t SessionIdOf(std::uint32_t processId);
// The users whose objects count as the process's own, as text: on POSIX its
// effective uid in decimal; on Windows the string SIDs of its token's user
// and of the default owner the token gives new objects (the Administrators
// group for an elevated administrator). Empty when they cannot be read: the
// process is gone, or may not be looked at.
std::vector<std::string> UsersOf(std::uint32_t processId);
// The users that only an administrator can act as (POSIX: root; Windows:
// LocalSystem and the Administrators group), in the text form of UsersOf: no
// unprivileged process can create an object that they own.
std::vector<std::string> PrivilegedUsers();
// The ids of the processes that run now (those of other users, and on POSIX
// ended ones not yet reaped, included), in no particular order.
std::vector<std::uint32_t> RunningProcessIds();

}  // namespace platform
}  // namespace tqlog

#endif

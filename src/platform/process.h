// Identity of the process and its files (the lookups by process id are in
// process_lookup.h, which this header includes).
#ifndef TQLOG_PLATFORM_PROCESS_H
#define TQLOG_PLATFORM_PROCESS_H

#include <cstdint>
#include <string>

#include "platform/process_lookup.h"

namespace tqlog {
namespace platform {

// Never 0 for a live thread. Read once per thread (and again in a forked
// child); the thread's own id, so cheap to call on every record.
std::uint32_t CurrentThreadId();
// The full path of the library's own module file (libtqlog.so, tqlog.dll,
// or the executable when the library is linked statically); empty on failure.
std::string LibraryFilePath();
// The full path of the executable; empty on failure.
std::string ExecutableFilePath();
// The character that separates directories in the paths above.
char PathSeparator();
// The id of the group of that name, with which regions and log files may be
// shared for reading. False when there is no such group, and always on
// Windows, where they are shared with no group.
bool GroupIdByName(const char* name, std::uint32_t* groupId);

}  // namespace platform
}  // namespace tqlog

#endif

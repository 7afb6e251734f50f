// Windows does not keep log files open between records. The sink opens them
// with every share right, but a file deleted while a handle holds it only
// becomes delete-pending: its name stays taken until the last handle
// closes, so neither a rotation tool nor the sink itself could create a
// new file under that name, and records would be lost until the next roll.
// Opening the file for each record leaves the name free between records.
#ifndef _WIN32
#error "kept_file_win32.cpp is the Windows implementation of platform/kept_file.h"
#endif

#include "platform/kept_file.h"

namespace tqlog {
namespace platform {

bool KeepsLogFilesOpen() { return false; }

NameWatch WatchLogFiles(DirHandle /*dir*/) { return NameWatch(); }

bool Watching(const NameWatch& /*watch*/) { return false; }

void CloseNameWatch(NameWatch* /*watch*/) {}

bool WatchHeldFile(NameWatch* /*watch*/, DirHandle /*dir*/, const char* /*name*/, FileHandle /*file*/) {
    return true;
}

bool StillNamesLogFile(DirHandle /*dir*/, NameWatch* /*watch*/, const char* /*name*/, FileHandle /*file*/) {
    return false;
}

}  // namespace platform
}  // namespace tqlog

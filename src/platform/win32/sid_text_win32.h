// Users as text on Windows: the string form of a SID ("S-1-5-21-..."), the
// form in which platform/process_lookup.h and platform/mapping_probe.h give
// users, so that owners of objects and users of processes compare as text.
#ifndef TQLOG_PLATFORM_WIN32_SID_TEXT_WIN32_H
#define TQLOG_PLATFORM_WIN32_SID_TEXT_WIN32_H

#ifndef _WIN32
#error "sid_text_win32.h belongs to the Windows platform layer"
#endif

#include <string>

#include <windows.h>

namespace tqlog {
namespace platform {

// The string form of sid; empty when it cannot be made.
std::string SidText(PSID sid);
// The owner of a kernel object, as SidText; empty when the handle lacks the
// right to read it, or it cannot be read.
std::string ObjectOwnerText(HANDLE object);
// Whether sid is this process's user, or the default owner its token gives
// new objects (the Administrators group for an elevated administrator).
bool IsCurrentProcessUser(PSID sid);

}  // namespace platform
}  // namespace tqlog

#endif

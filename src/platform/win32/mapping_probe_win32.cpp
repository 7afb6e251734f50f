#ifndef _WIN32
#error "mapping_probe_win32.cpp is the Windows implementation of platform/mapping_probe.h"
#endif

#include "platform/mapping_probe.h"

#include <windows.h>

#include "platform/win32/sid_text_win32.h"

namespace tqlog {
namespace platform {

MappingFacts ProbeMapping(const char* objectName) {
    MappingFacts facts;
    if (objectName == nullptr) return facts;
    // The reader's own access, and the right to read the owner with it.
    HANDLE mapping = OpenFileMappingA(FILE_MAP_READ | FILE_MAP_WRITE | READ_CONTROL, FALSE, objectName);
    if (mapping == nullptr && GetLastError() == ERROR_ACCESS_DENIED) {
        mapping = OpenFileMappingA(FILE_MAP_READ | FILE_MAP_WRITE, FALSE, objectName);
    }
    if (mapping != nullptr) {
        facts.presence = MappingPresence::kPresent;
        facts.owner = ObjectOwnerText(mapping);
        CloseHandle(mapping);
        return facts;
    }
    if (GetLastError() != ERROR_ACCESS_DENIED) return facts;
    facts.presence = MappingPresence::kRefused;
    // Reading the owner may still be granted where using the object is not.
    HANDLE owned = OpenFileMappingA(READ_CONTROL, FALSE, objectName);
    if (owned != nullptr) {
        facts.owner = ObjectOwnerText(owned);
        CloseHandle(owned);
    }
    return facts;
}

}  // namespace platform
}  // namespace tqlog

// Identity of the process and its files, and the library attach
// notification, which records the DLL's own module handle.
#ifndef _WIN32
#error "process_win32.cpp is the Windows implementation of platform/process.h"
#endif

#include "platform/process.h"

#include <windows.h>

namespace {

// Set by DllMain when tqlog.dll is attached; stays null when the library is
// linked statically into an executable, which gets no attach notification.
HMODULE g_libraryModule = nullptr;

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    static_cast<void>(reserved);
    if (reason == DLL_PROCESS_ATTACH) g_libraryModule = instance;
    return TRUE;
}

namespace tqlog {
namespace platform {

namespace {

HMODULE LibraryModule() {
    if (g_libraryModule != nullptr) return g_libraryModule;
    // Statically linked: the module that contains this code.
    HMODULE module = nullptr;
    if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCSTR>(&LibraryModule), &module)) {
        return nullptr;
    }
    return module;
}

std::string ModuleFileName(HMODULE module) {
    char path[MAX_PATH + 1] = {};
    DWORD length = GetModuleFileNameA(module, path, MAX_PATH);
    // A path that filled the buffer was cut short: it names no file.
    if (length == 0 || length >= MAX_PATH) return std::string();
    return std::string(path, length);
}

}  // namespace

// Read from the thread's own environment block, no system call: nothing to
// cache, and Windows does not fork.
std::uint32_t CurrentThreadId() {
    return GetCurrentThreadId();
}

std::string LibraryFilePath() {
    HMODULE module = LibraryModule();
    if (module == nullptr) return std::string();
    return ModuleFileName(module);
}

std::string ExecutableFilePath() {
    return ModuleFileName(nullptr);
}

char PathSeparator() {
    return '\\';
}

bool GroupIdByName(const char* /*name*/, std::uint32_t* /*groupId*/) {
    // Regions keep the security descriptor of shared_mapping_win32.cpp
    // (owner, LocalSystem, Administrators); no group is added to it.
    return false;
}

}  // namespace platform
}  // namespace tqlog

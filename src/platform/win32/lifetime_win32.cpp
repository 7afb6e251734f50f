#ifndef _WIN32
#error "lifetime_win32.cpp is the Windows implementation of platform/lifetime.h"
#endif

#include "platform/lifetime.h"

#include <windows.h>

namespace tqlog {
namespace platform {

namespace {

void LibraryAnchor() {}

}  // namespace

void KeepLibraryLoaded() {
    // A pinned module stays loaded whatever FreeLibrary calls follow; linked
    // statically, this pins the executable, which changes nothing.
    HMODULE module = nullptr;
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                       reinterpret_cast<LPCSTR>(&LibraryAnchor), &module);
}

void RunAroundFork(void (*)(), void (*)(), void (*)()) {}

}  // namespace platform
}  // namespace tqlog

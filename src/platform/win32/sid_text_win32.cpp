#ifndef _WIN32
#error "sid_text_win32.cpp is the Windows implementation of platform/win32/sid_text_win32.h"
#endif

#include "platform/win32/sid_text_win32.h"

#include <aclapi.h>
#include <sddl.h>

namespace tqlog {
namespace platform {

std::string SidText(PSID sid) {
    if (sid == nullptr) return std::string();
    char* text = nullptr;
    if (!ConvertSidToStringSidA(sid, &text)) return std::string();
    std::string result(text);
    LocalFree(text);
    return result;
}

std::string ObjectOwnerText(HANDLE object) {
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(object, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                        nullptr, &descriptor) != ERROR_SUCCESS) {
        return std::string();
    }
    std::string text = SidText(owner);
    LocalFree(descriptor);
    return text;
}

}  // namespace platform
}  // namespace tqlog

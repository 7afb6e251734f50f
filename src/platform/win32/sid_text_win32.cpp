/*
 * Turns Windows security identifiers into text and compares them with the identity of the running
 * process. ObjectOwnerText reads the owner of a handle and passes it through SidText, while
 * IsCurrentProcessUser compares binary SIDs with those in the process token. A Windows call that
 * fails gives an empty string or leaves the answer false.
 */
#ifndef _WIN32
#error "sid_text_win32.cpp is the Windows implementation of platform/win32/sid_text_win32.h"
#endif

#include "platform/win32/sid_text_win32.h"

#include <vector>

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
    // owner points into descriptor, so its text must be made before the descriptor is freed.
    std::string text = SidText(owner);
    LocalFree(descriptor);
    return text;
}

bool IsCurrentProcessUser(PSID owner) {
    bool ours = false;
    HANDLE token = nullptr;
    if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        for (TOKEN_INFORMATION_CLASS kind : {TokenUser, TokenOwner}) {
            DWORD size = 0;
            // Called without a buffer just to learn the size, because a SID varies in length.
            GetTokenInformation(token, kind, nullptr, 0, &size);
            if (size == 0) continue;
            std::vector<unsigned char> information(size, 0);
            if (!GetTokenInformation(token, kind, information.data(), size, &size)) continue;
            // The SID lies inside information, so it is compared before the buffer goes out of
            // scope.
            PSID sid = kind == TokenUser ? reinterpret_cast<TOKEN_USER*>(information.data())->User.Sid
                                         : reinterpret_cast<TOKEN_OWNER*>(information.data())->Owner;
            if (sid != nullptr && EqualSid(sid, owner)) ours = true;
        }
        CloseHandle(token);
    }
    return ours;
}

}  // namespace platform
}  // namespace tqlog

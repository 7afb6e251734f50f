/*
 * Looks up processes by id: whether one still runs, its session, the SIDs it acts under, and which
 * ids are present now. Nothing is kept between calls, and handles are closed before returning, so
 * an answer holds only for that moment; Windows may reuse an id once its process is gone. Failures
 * come back as an empty list or 0. SIDs travel as text, which SharedMapping::Open compares with a
 * mapping's owner.
 */
#ifndef _WIN32
#error "process_lookup_win32.cpp is the Windows implementation of platform/process_lookup.h"
#endif

#include "platform/process_lookup.h"

#include <windows.h>
#include <tlhelp32.h>

#include "platform/win32/sid_text_win32.h"

namespace tqlog {
namespace platform {

namespace {

// One TOKEN_INFORMATION_CLASS of a token, in a buffer of its own size.
std::vector<unsigned char> TokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS kind) {
    DWORD size = 0;
    // This call is meant to fail; it only reports the size needed. An empty result means failure.
    // The SID pointers inside point into this same buffer, so it must outlive their use.
    GetTokenInformation(token, kind, nullptr, 0, &size);
    std::vector<unsigned char> information(size, 0);
    if (size == 0 || !GetTokenInformation(token, kind, information.data(), size, &size)) information.clear();
    return information;
}

}  // namespace

std::uint32_t CurrentProcessId() {
    return GetCurrentProcessId();
}

bool ProcessExists(std::uint32_t processId) {
    HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId);
    // A refused open still proves that the process exists.
    if (process == nullptr) return GetLastError() == ERROR_ACCESS_DENIED;
    // A process handle is signalled at exit, so a zero wait that times out means still running.
    bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    CloseHandle(process);
    return running;
}

std::uint32_t SessionIdOf(std::uint32_t processId) {
    // An ended process has no session, as on POSIX, even while its process
    // object lingers because some handle to it is still open.
    if (processId != GetCurrentProcessId()) {
        HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, processId);
        if (process != nullptr) {
            bool ended = WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
            CloseHandle(process);
            if (ended) return 0;
        }
    }
    // A process that could not be opened is still looked up here. Services really run in session
    // 0, so 0 alone does not prove an end.
    DWORD session = 0;
    if (!ProcessIdToSessionId(processId, &session)) return 0;
    return session;
}

std::vector<std::string> UsersOf(std::uint32_t processId) {
    std::vector<std::string> users;
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId);
    if (process == nullptr) return users;
    HANDLE token = nullptr;
    if (OpenProcessToken(process, TOKEN_QUERY, &token)) {
        std::vector<unsigned char> user = TokenInformation(token, TokenUser);
        if (!user.empty()) users.push_back(SidText(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid));
        // The default owner differs from the user for an elevated administrator; otherwise the
        // same SID may be listed twice.
        std::vector<unsigned char> owner = TokenInformation(token, TokenOwner);
        if (!owner.empty()) users.push_back(SidText(reinterpret_cast<TOKEN_OWNER*>(owner.data())->Owner));
        CloseHandle(token);
    }
    CloseHandle(process);
    // A SID that could not be turned into text names nobody.
    std::vector<std::string> named;
    for (const std::string& each : users) {
        if (!each.empty()) named.push_back(each);
    }
    return named;
}

std::vector<std::string> PrivilegedUsers() {
    // LocalSystem and the Administrators group.
    return {"S-1-5-18", "S-1-5-32-544"};
}

std::vector<std::uint32_t> RunningProcessIds() {
    std::vector<std::uint32_t> ids;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return ids;
    PROCESSENTRY32 entry;
    // Process32First fails unless dwSize is set.
    entry.dwSize = sizeof(entry);
    for (BOOL more = Process32First(snapshot, &entry); more; more = Process32Next(snapshot, &entry)) {
        // Id 0 is the idle pseudo-process.
        if (entry.th32ProcessID != 0) ids.push_back(entry.th32ProcessID);
    }
    CloseHandle(snapshot);
    return ids;
}

}  // namespace platform
}  // namespace tqlog

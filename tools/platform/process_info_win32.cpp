// Other processes on Windows: names by snapshot, states by handle, users by
// token.
#include "platform/process_info.h"

#include <windows.h>
#include <tlhelp32.h>

#include <cstdio>
#include <cstdlib>

#include "tqlog.h"

namespace tqlogctl {

// Searches a snapshot of all processes for the id; the name stays empty when the snapshot fails or
// the id is not in it.
std::string ExecutableName(int processId) {
    std::string name;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return name;
    PROCESSENTRY32 entry;
    // Process32First fails unless dwSize is set beforehand.
    entry.dwSize = sizeof(entry);
    for (BOOL more = Process32First(snapshot, &entry); more; more = Process32Next(snapshot, &entry)) {
        if (static_cast<int>(entry.th32ProcessID) == processId) {
            name = entry.szExeFile;
            break;
        }
    }
    CloseHandle(snapshot);
    return name;
}

bool ProcessAlive(int processId) {
    if (processId <= 0) return false;
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(processId));
    // Being refused access shows that the process exists, so it counts as alive; other errors,
    // such as the one for an unused id, count as gone.
    if (process == nullptr) return GetLastError() == ERROR_ACCESS_DENIED;
    // Opening alone proves nothing, since an ended process can still be opened while someone holds
    // a handle to it. Its handle is signalled at exit, so a timeout of the zero wait means it
    // still runs.
    bool alive = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    CloseHandle(process);
    return alive;
}

void SleepMs(int milliseconds) {
    Sleep(static_cast<DWORD>(milliseconds));
}


// Goes from process to token to SID to account name; a failure at any step leaves the result
// empty, and the handles opened so far are still closed.
std::string ProcessUser(int processId) {
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(processId));
    if (process == nullptr) return std::string();
    std::string user;
    HANDLE token = nullptr;
    if (OpenProcessToken(process, TOKEN_QUERY, &token)) {
        // The SID that TOKEN_USER points to is stored behind it in the same buffer, so the bytes
        // member provides the extra room while the union keeps the alignment.
        union {
            TOKEN_USER user;
            char bytes[256];
        } info;
        DWORD size = 0;
        if (GetTokenInformation(token, TokenUser, &info, sizeof(info), &size)) {
            char name[256];
            char domain[256];
            DWORD nameSize = sizeof(name);
            DWORD domainSize = sizeof(domain);
            SID_NAME_USE use;
            // The domain is fetched along with the name but dropped: an account DOM\ann gives
            // "ann".
            if (LookupAccountSidA(nullptr, info.user.User.Sid, name, &nameSize, domain,
                                  &domainSize, &use)) {
                user = name;
            }
        }
        CloseHandle(token);
    }
    CloseHandle(process);
    return user;
}

// The SID is as much as a Windows table needs to tell an owner.
std::string UserNamed(const std::string& user) { return user; }

std::string LibraryDirectory() {
    // Any exported function lies in the DLL's image.
    HMODULE module = nullptr;
    // With FROM_ADDRESS the second argument is an address inside the module, not a name;
    // UNCHANGED_REFCOUNT means no FreeLibrary is owed.
    if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCSTR>(&getTQLOGReader), &module)) {
        return std::string();
    }
    char path[MAX_PATH + 1] = {};
    DWORD length = GetModuleFileNameA(module, path, MAX_PATH);
    // A length equal to the size passed in means the path was cut off, so it is treated as not
    // found.
    if (length == 0 || length >= MAX_PATH) return std::string();
    std::string text(path, length);
    std::size_t slash = text.find_last_of("\\/");
    // The separator is kept: C:\tools\x.dll gives C:\tools\.
    return slash == std::string::npos ? std::string() : text.substr(0, slash + 1);
}




std::string MachineName() {
    char name[MAX_COMPUTERNAME_LENGTH + 1] = {};
    // On input size is the buffer's capacity; on success it becomes the name's length without the
    // terminator, which the return below relies on.
    DWORD size = sizeof(name);
    if (!GetComputerNameA(name, &size) || size == 0) return "-";
    return std::string(name, size);
}

}  // namespace tqlogctl

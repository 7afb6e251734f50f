// The recorder on Windows: a process handle tells when the process ends; the
// file is written with WriteFile on a handle opened for appending.
#include "record_platform.h"

#include <windows.h>

#include <cstdio>

#include "ctl_platform.h"

namespace tqlogctl {

namespace {

std::string SystemReason(DWORD code) {
    char text[256] = {};
    DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                                  text, sizeof(text), nullptr);
    while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r' || text[length - 1] == '.')) {
        text[--length] = 0;
    }
    if (length == 0) std::snprintf(text, sizeof(text), "error %lu", static_cast<unsigned long>(code));
    return text;
}

HANDLE AsHandle(std::intptr_t handle) {
    return reinterpret_cast<HANDLE>(handle);
}

}  // namespace

ProcessWatch::~ProcessWatch() {
    if (handle_ != -1) CloseHandle(AsHandle(handle_));
}

void ProcessWatch::Open(int processId) {
    processId_ = processId;
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(processId));
    if (process == nullptr) {
        // Without a handle (another user's process) its liveness is polled.
        ended_ = !ProcessAlive(processId);
        return;
    }
    handle_ = reinterpret_cast<std::intptr_t>(process);
}

bool ProcessWatch::WaitForEnd(int milliseconds) {
    if (ended_) return true;
    if (handle_ == -1) {
        ended_ = !ProcessAlive(processId_);
        if (!ended_) SleepMs(milliseconds);
        return ended_;
    }
    ended_ = WaitForSingleObject(AsHandle(handle_), static_cast<DWORD>(milliseconds)) == WAIT_OBJECT_0;
    return ended_;
}

RecordFile::~RecordFile() {
    if (handle_ != -1) CloseHandle(AsHandle(handle_));
}

bool RecordFile::Open(const std::string& path, bool append, std::string* error) {
    // FILE_APPEND_DATA without FILE_WRITE_DATA: every write goes to the end
    // (a new file has no other writer, so plain writes end there too).
    DWORD access = append ? FILE_APPEND_DATA | SYNCHRONIZE : GENERIC_WRITE;
    HANDLE file = CreateFileA(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, append ? OPEN_ALWAYS : CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        *error = SystemReason(GetLastError());
        return false;
    }
    handle_ = reinterpret_cast<std::intptr_t>(file);
    return true;
}

bool RecordFile::Append(const std::string& bytes, std::string* error) {
    DWORD written = 0;
    if (!WriteFile(AsHandle(handle_), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) ||
        written != bytes.size()) {
        *error = SystemReason(GetLastError());
        return false;
    }
    return true;
}

}  // namespace tqlogctl

// Writes to log files opened with append-only access (log_dir_win32.cpp), as
// the runtime's "a+" did, but without its buffer; the text mode's CR LF is
// the caller's.
#ifndef _WIN32
#error "append_file_win32.cpp is the Windows implementation of platform/append_file.h"
#endif

#include "platform/append_file.h"

#include <windows.h>

namespace tqlog {
namespace platform {

bool AppendAll(FileHandle file, const char* data, std::size_t size) {
    HANDLE handle = reinterpret_cast<HANDLE>(file);
    while (size > 0) {
        DWORD chunk = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
        DWORD written = 0;
        if (!WriteFile(handle, data, chunk, &written, nullptr) || written == 0) return false;
        data += written;
        size -= written;
    }
    return true;
}

void CloseFile(FileHandle file) {
    if (file != kNoFile) CloseHandle(reinterpret_cast<HANDLE>(file));
}

bool TextFilesStoreCrLf() { return true; }

}  // namespace platform
}  // namespace tqlog

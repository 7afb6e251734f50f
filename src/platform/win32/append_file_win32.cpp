// Log files through CreateFileA with append-only access, as the runtime's
// "a+" did, but without its buffer; the text mode's CR LF is the caller's.
#ifndef _WIN32
#error "append_file_win32.cpp is the Windows implementation of platform/append_file.h"
#endif

#include "platform/append_file.h"

#include <windows.h>

namespace tqlog {
namespace platform {

FileHandle OpenForAppend(const char* path) {
    if (path == nullptr || *path == '\0') return kNoFile;
    // Append-only access puts every write at the end, also when another
    // process appends to the same file. Sharing delete lets other programs
    // move or delete the file even during a write.
    HANDLE file = CreateFileA(path, FILE_APPEND_DATA,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return kNoFile;
    return reinterpret_cast<FileHandle>(file);
}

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

// Output files on Windows: the C runtime's streams, which share the file
// with readers and, in text mode, end lines with CR LF.
#include "platform/files.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <cstring>

namespace tqlogctl {

bool StandardOutputIsTerminal() {
    return _isatty(_fileno(stdout)) != 0;
}

// Call this before anything that must reach the stream byte for byte, since in text mode each LF
// written becomes CR LF.
void UseBinaryStandardOutput() {
    // Text already buffered must leave under the old mode, because the new one applies to whatever
    // reaches the descriptor afterwards.
    std::fflush(stdout);
    _setmode(_fileno(stdout), _O_BINARY);
}

std::FILE* OpenFileForWriting(const std::string& path, bool append, bool textMode) {
    const char* mode = append ? (textMode ? "a" : "ab") : (textMode ? "w" : "wb");
    return std::fopen(path.c_str(), mode);
}

bool SyncFile(std::FILE* file) {
    // The order matters: fflush only hands the stream's buffer to the system, and _commit then
    // forces that data to disk.
    if (std::fflush(file) != 0) return false;
    return _commit(_fileno(file)) == 0;
}

// Builds the content in a sibling file ("state" goes through "state.new") and renames it over the
// target only once it is synced and closed, so a failed write leaves the old file as it was.
bool ReplaceFileDurably(const std::string& path, const std::string& content, std::string* error) {
    const std::string temporary = path + ".new";
    std::FILE* file = std::fopen(temporary.c_str(), "wb");
    if (file == nullptr) {
        *error = "cannot create " + temporary + ": " + std::strerror(errno);
        return false;
    }
    // Empty content passes, as 0 bytes written equals size 0, and gives an empty file.
    bool written = std::fwrite(content.data(), 1, content.size(), file) == content.size() && SyncFile(file);
    // Closed even after a failed write: Windows does not remove or rename a file the C runtime
    // still holds open.
    if (std::fclose(file) != 0) written = false;
    if (!written) {
        *error = "cannot write " + temporary + ": " + std::strerror(errno);
        std::remove(temporary.c_str());
        return false;
    }
    if (!MoveFileExA(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        *error = "cannot rename over " + path + ": error " + std::to_string(GetLastError());
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}

bool TruncateFile(const std::string& path, long long size, std::string* error) {
    int fd = _open(path.c_str(), _O_RDWR | _O_BINARY);
    if (fd < 0) {
        // A file that does not exist has nothing to cut, so this counts as success.
        if (errno == ENOENT) return true;
        *error = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    const long long length = _filelengthi64(fd);
    // The length test keeps the file from growing, since _chsize_s would pad it with zeros: with
    // 100 bytes, size 40 cuts to 40, while size 200 changes nothing and returns true.
    const bool cut = length <= size || _chsize_s(fd, size) == 0;
    if (!cut) *error = "cannot truncate " + path + ": " + std::strerror(errno);
    _close(fd);
    return cut;
}

bool ReadWholeFile(const std::string& path, std::string* content, bool* missing, std::string* error) {
    *missing = false;
    content->clear();
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        *missing = errno == ENOENT;
        *error = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    char buffer[8192];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof(buffer), file)) > 0) content->append(buffer, got);
    // A read of 0 bytes means either the end or an error; only ferror tells which, and it must be
    // asked before the stream is closed.
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) *error = "cannot read " + path;
    return !failed;
}

}  // namespace tqlogctl

// Output files on Windows: the C runtime's streams, which share the file
// with readers and, in text mode, end lines with CR LF.
#include "platform/files.h"

#include <fcntl.h>
#include <io.h>

namespace tqlogctl {

bool StandardOutputIsTerminal() {
    return _isatty(_fileno(stdout)) != 0;
}

void UseBinaryStandardOutput() {
    std::fflush(stdout);
    _setmode(_fileno(stdout), _O_BINARY);
}

std::FILE* OpenFileForWriting(const std::string& path, bool append, bool textMode) {
    const char* mode = append ? (textMode ? "a" : "ab") : (textMode ? "w" : "wb");
    return std::fopen(path.c_str(), mode);
}

}  // namespace tqlogctl

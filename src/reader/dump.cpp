// dumpLog2File: a process's ring as lines appended to a text file.
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "platform/filesystem.h"
#include "platform/process.h"
#include "tqlog.h"

namespace tqlog {

namespace {

constexpr std::size_t kDirectoryBufferSize = 1024;
constexpr int kLineBufferSize = 1024;

// The directory part of the path's first 1023 characters, up to its last
// separator; false when they hold no separator (a file in the current
// directory).
bool ParentDirectoryOf(const char* path, std::string* parent) {
    try {
        std::string copy(path);
        if (copy.size() > kDirectoryBufferSize - 1) copy.resize(kDirectoryBufferSize - 1);
        std::size_t cut = copy.rfind(platform::PathSeparator());
        if (cut == std::string::npos) return false;
        *parent = copy.substr(0, cut);
        return true;
    } catch (const std::bad_alloc&) {
        // No directory is made; the open below tells whether one was needed.
        return false;
    }
}

}  // namespace

}  // namespace tqlog

extern "C" TQLOG_API int dumpLog2File(int processId, const char* path) {
    if (path == nullptr) return -1;
    ITQLOGReader* reader = ITQLOGReader::getInst();
    if (reader == nullptr) return -2;
    if (!reader->Attach(processId)) return -3;
    reader->Rewind();

    // Only the last level is created; a failure shows when the file is opened.
    std::string parent;
    if (tqlog::ParentDirectoryOf(path, &parent) && !tqlog::platform::IsDirectory(parent.c_str())) {
        tqlog::platform::MakeDirectory(parent.c_str());
    }

    std::FILE* file = std::fopen(path, "a+");
    if (file == nullptr) return -4;
    char line[tqlog::kLineBufferSize];
    // A write that fails (a full disk, a broken device) ends the dump: the
    // caller must not take a partial file for the whole ring.
    bool written = true;
    while (written) {
        std::memset(line, 0, sizeof(line));
        // One byte short of the buffer, so every line stays NUL-terminated.
        if (!reader->ReadLine(line, tqlog::kLineBufferSize - 1) || line[0] == 0) break;
        written = std::fputs(line, file) >= 0;
    }
    // Buffered lines reach the file only here, so these results count too.
    written = std::fflush(file) == 0 && written;
    written = std::fclose(file) == 0 && written;
    return written ? 0 : -5;
}

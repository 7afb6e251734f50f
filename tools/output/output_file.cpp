/*
 * Writes a command's output through stdio and remembers the first failure. UseStandardOutput or
 * Open supplies the stream, then Write, Flush and Sync pass data on, and Close ends it. Once
 * error_ is set these calls return false without touching the stream, so the first reason survives
 * until the caller reads it.
 */
#include "output/output_file.h"

#include <cerrno>
#include <cstring>

#include "platform/files.h"
#include "platform/filesystem.h"

namespace tqlogctl {

OutputFile::~OutputFile() {
    if (file_ != nullptr && file_ != stdout) std::fclose(file_);
}

void OutputFile::UseStandardOutput() {
    UseBinaryStandardOutput();
    file_ = stdout;
    name_ = "standard output";
}

void MakeParentDirectory(const std::string& path) {
    // Both separators count: "logs/app.log" gives "logs". A bare name has no directory to create,
    // and for "/app.log" it is the root.
    std::size_t slash = path.find_last_of("/\\");
    if (slash == std::string::npos || slash == 0) return;
    const std::string parent = path.substr(0, slash);
    if (!tqlog::platform::IsDirectory(parent.c_str())) tqlog::platform::MakeDirectory(parent.c_str());
}

bool OutputFile::Open(const std::string& path, bool append, bool textMode) {
    name_ = path;
    file_ = OpenFileForWriting(path, append, textMode);
    if (file_ == nullptr) {
        Fail("open");
        return false;
    }
    return true;
}

bool OutputFile::Write(const std::string& text) {
    if (file_ == nullptr || !error_.empty()) return false;
    if (std::fwrite(text.data(), 1, text.size(), file_) != text.size()) {
        Fail("write to");
        return false;
    }
    return !flushEachWrite_ || Flush();
}

bool OutputFile::Flush() {
    if (file_ == nullptr || !error_.empty()) return false;
    if (std::fflush(file_) != 0) {
        Fail("write to");
        return false;
    }
    return true;
}

bool OutputFile::Sync() {
    if (!Flush()) return false;
    if (!SyncFile(file_)) {
        Fail("write to");
        return false;
    }
    return true;
}

long long OutputFile::Size() {
    if (file_ == nullptr || file_ == stdout) return -1;
    // Every write goes to the end, so the position after a flush is the size.
    if (std::fflush(file_) != 0 || std::fseek(file_, 0, SEEK_END) != 0) return -1;
    return static_cast<long long>(std::ftell(file_));
}

bool OutputFile::Close() {
    // A repeated Close, or one after a failed Open, just reports whether an error was recorded.
    if (file_ == nullptr) return error_.empty();
    bool written = Flush();
    if (file_ != stdout) {
        // When the flush has already failed, its reason is kept and not replaced by that of the
        // close.
        if (std::fclose(file_) != 0 && written) {
            Fail("close");
            written = false;
        }
    }
    file_ = nullptr;
    return written;
}

void OutputFile::Fail(const char* action) {
    // Saved first, because building the message may change errno.
    int code = errno;
    error_ = std::string("cannot ") + action + " " + name_ + ": " + (code != 0 ? std::strerror(code) : "unknown error");
}

}  // namespace tqlogctl

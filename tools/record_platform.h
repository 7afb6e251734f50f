// What the recorder needs from the operating system: noticing that the
// recorded process has ended, and a file that takes one record per write.
// One implementation per platform (record_platform_posix.cpp,
// record_platform_win32.cpp).
#ifndef TQLOGCTL_RECORD_PLATFORM_H
#define TQLOGCTL_RECORD_PLATFORM_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace tqlogctl {

// Watches one process from the moment Open is called, so that a later
// process that is given the same id is not taken for it.
class ProcessWatch {
public:
    ProcessWatch() = default;
    ~ProcessWatch();
    ProcessWatch(const ProcessWatch&) = delete;
    ProcessWatch& operator=(const ProcessWatch&) = delete;

    // Starts watching; a process that has already gone counts as ended.
    void Open(int processId);
    // Waits at most milliseconds for the process to end; true once it has.
    bool WaitForEnd(int milliseconds);

private:
    int processId_ = 0;
    std::intptr_t handle_ = -1;
    bool ended_ = false;
};

// A file that each record is appended to with one write, so that a reader of
// the file sees whole lines only.
class RecordFile {
public:
    RecordFile() = default;
    ~RecordFile();
    RecordFile(const RecordFile&) = delete;
    RecordFile& operator=(const RecordFile&) = delete;

    // Creates or opens the file; it is emptied first unless append is set.
    // False with the system's reason in *error.
    bool Open(const std::string& path, bool append, std::string* error);
    // Writes the bytes at the end of the file; false with the reason.
    bool Append(const std::string& bytes, std::string* error);

private:
    std::intptr_t handle_ = -1;
};

}  // namespace tqlogctl

#endif

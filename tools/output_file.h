// Where a command's records go: standard output or a file appended to, with
// every write and the close checked, so that a full disk or a closed pipe
// ends the command with the system's reason instead of a silent loss.
#ifndef TQLOGCTL_OUTPUT_FILE_H
#define TQLOGCTL_OUTPUT_FILE_H

#include <cstdio>
#include <string>

namespace tqlogctl {

class OutputFile {
public:
    OutputFile() = default;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile();  // closes a file still open, without a report

    // Standard output, its bytes unchanged (records bring their own line ends).
    void UseStandardOutput();
    // Appends to path in text mode, creating a missing last directory.
    // False with Error() set when it cannot be opened.
    bool OpenForAppend(const std::string& path);

    // False once a write has failed; later writes are skipped.
    bool Write(const std::string& text);
    bool Flush();
    // Flushes and closes (standard output is only flushed). False when
    // anything written was lost.
    bool Close();

    bool IsStandardOutput() const { return file_ == stdout; }
    const std::string& Name() const { return name_; }
    // "cannot write to NAME: reason".
    const std::string& Error() const { return error_; }

private:
    void Fail(const char* action);

    std::FILE* file_ = nullptr;
    std::string name_;
    std::string error_;
};

}  // namespace tqlogctl

#endif

// Where a command's records go: standard output or a file, with every write
// and the close checked, so that a full disk or a closed pipe ends the
// command with the system's reason instead of a silent loss. The one writer
// of tail, dump and record.
#ifndef TQLOGCTL_OUTPUT_OUTPUT_FILE_H
#define TQLOGCTL_OUTPUT_OUTPUT_FILE_H

#include <cstdio>
#include <string>

#include "records/pipeline.h"

namespace tqlogctl {

class OutputFile : public RecordOutput {
public:
    OutputFile() = default;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile() override;  // closes a file still open, without a report

    // Standard output, its bytes unchanged (records bring their own line ends).
    void UseStandardOutput();
    // Writes at the end of path, which is created, and emptied first unless
    // append is set; textMode ends lines as the platform's text files do.
    // False with Error() set when it cannot be opened.
    bool Open(const std::string& path, bool append, bool textMode);
    // Hands every write to the system at once, so that a reader of the file
    // sees whole records only.
    void FlushEachWrite() { flushEachWrite_ = true; }

    // False once a write has failed; later writes are skipped.
    bool Write(const std::string& text) override;
    bool Flush();
    // Flushes and hands the bytes to the disk (fsync).
    bool Sync();
    // The size of the file after what was written to it; -1 when unknown.
    long long Size();
    bool EndOfBatch() override { return Flush(); }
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
    bool flushEachWrite_ = false;
};

// Creates the last directory of path when it is missing.
void MakeParentDirectory(const std::string& path);

}  // namespace tqlogctl

#endif

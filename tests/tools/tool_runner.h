// Running the built tqlogctl against real hosts: the tool lies beside the
// test binary in the build's bin folder; hosts are this binary in a child
// role, or a copy of it under a name of the test's own (for lookups by
// executable name that other tests running at the same time cannot disturb).
#ifndef TQLOG_TESTS_TOOLS_TOOL_RUNNER_H
#define TQLOG_TESTS_TOOLS_TOOL_RUNNER_H

#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/test_files.h"

namespace tqlog {
namespace test {

// The tool's exit codes.
enum { kOk = 0, kFailed = 1, kUsage = 2, kNoBlock = 3, kNoModule = 4, kNotALevel = 5, kRefused = 6 };

// A 1 MB ring written by the background writer.
extern const char kRingConfig[];
// A 1 MB ring written by the logging thread itself: a record is in the ring
// when Log returns.
extern const char kSyncRingConfig[];

std::string ToolPath();

struct ToolRun {
    int code;
    std::string output;  // standard output and error together
};

// Runs the tool to its end.
ToolRun RunTool(const TempDir& dir, const std::vector<std::string>& args);

bool Has(const std::string& text, const std::string& part);
std::vector<std::string> Lines(const std::string& text);
std::string PidText(const ChildProcess& child);

// A copy of this test binary named name (".exe" added on Windows) in dir,
// so that its processes can be found by that executable name.
std::string CopyOfTestBinary(const TempDir& dir, const std::string& name);

// Sets an environment variable for the tools started afterwards, and
// restores its absence at the end of the scope.
class ScopedEnvironment {
public:
    ScopedEnvironment(const char* name, const std::string& value);
    ~ScopedEnvironment();
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    std::string name_;
};

// A host in the role "ctl_fixed_host": it logs the records of FixedRecords()
// (modules Main, Net with the file-line flag, Disk; every level) and
// "TAG ready", says ready, then logs "TAG tick N" records every few
// milliseconds when ticking, or nothing, until stopped, and "TAG bye". With
// the default configuration every record is in the ring before ready.
struct FixedRecord {
    const char* module;
    int level;
    const char* file;  // nullptr: no file-and-line prefix
    int line;
    const char* message;  // as logged, line break included when it has one
};
const std::vector<FixedRecord>& FixedRecords();

class FixedHost {
public:
    // program: empty for this binary, else a copy of it (CopyOfTestBinary).
    FixedHost(const TempDir& dir, const std::string& tag, bool ticking, const std::string& program = "",
              const std::string& config = kSyncRingConfig);
    ~FixedHost();
    bool Started() const { return started_; }
    std::string Pid() const { return PidText(child_); }
    // Ends the host and returns its exit code.
    int Stop();
    std::string Log() const;

private:
    const TempDir& dir_;
    std::string tag_;
    ChildProcess child_;
    bool started_ = false;
};

}  // namespace test
}  // namespace tqlog

#endif

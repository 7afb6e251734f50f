// A test binary that plays both sides: ChildProcess starts this same binary
// again in a named role, and the test main runs that role instead of the
// tests. Roles are registered with TQLOG_CHILD_ROLE.
#ifndef TQLOG_TESTS_CHILD_PROCESS_H
#define TQLOG_TESTS_CHILD_PROCESS_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace tqlog {
namespace test {

using ChildRoleFunction = int (*)(const std::vector<std::string>& args);

struct ChildRoleRegistrar {
    ChildRoleRegistrar(const char* name, ChildRoleFunction function);
};

// Defines a role: TQLOG_CHILD_ROLE(ring_host) { ...; return exit code; }
// The body sees the role's arguments as `args`.
#define TQLOG_CHILD_ROLE(role)                                                       \
    static int role##_child_role(const std::vector<std::string>& args);              \
    static ::tqlog::test::ChildRoleRegistrar role##_child_registrar(#role,           \
                                                                    role##_child_role); \
    static int role##_child_role(const std::vector<std::string>& args)

// In a role's body: ends the child with exit code 1 and a message on standard
// error when the condition does not hold.
#define CHILD_CHECK(condition)                                                          \
    do {                                                                                \
        if (!(condition)) {                                                             \
            std::fprintf(stderr, "check failed: %s (line %d)\n", #condition, __LINE__); \
            return 1;                                                                   \
        }                                                                               \
    } while (0)

// Runs the role named on the command line (--tqlog-child ROLE args...).
// Returns true and sets exitCode when this process is a child.
bool RunChildRoleIfAsked(int argc, char** argv, int* exitCode);

// The full path of the running test binary.
std::string SelfPath();

class ChildProcess {
public:
    ChildProcess() = default;
    ~ChildProcess();  // kills a child that still runs
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts the test binary in the role; its standard output and error go to
    // outputFile when given (appended), else they are inherited.
    bool StartRole(const std::string& role, const std::vector<std::string>& args,
                   const std::string& outputFile = "");
    // Starts any program with arguments.
    bool StartProgram(const std::string& program, const std::vector<std::string>& args,
                      const std::string& outputFile = "");
    std::uint32_t Pid() const { return pid_; }
    // Waits for the child's end and returns its exit code (-1 on failure).
    int Wait();
    // Ends the child at once (SIGKILL, TerminateProcess) and reaps it.
    void Kill();

private:
    std::uint32_t pid_ = 0;
    std::uintptr_t handle_ = 0;
    bool running_ = false;
};

}  // namespace test
}  // namespace tqlog

#endif

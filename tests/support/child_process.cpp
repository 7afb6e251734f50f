/*
 * Runs roles of the test binary in processes of their own. Static registrars fill one table of
 * roles, which RunChildRoleIfAsked searches when the command line carries the child flag. On the
 * parent's side StartRole builds that command line and passes it to StartProgram, which exists
 * once per platform, as do Wait and Kill. A child that was started must be collected by Wait,
 * directly or through Kill, and running_ is true as long as that is still owed.
 */
#include "support/child_process.h"

#include <cstdio>
#include <cstring>
#include <map>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

namespace tqlog {
namespace test {

namespace {

// A local static is built on first use, so registrars in other source files can add roles whatever
// the order of static initialization.
std::map<std::string, ChildRoleFunction>& Roles() {
    static std::map<std::string, ChildRoleFunction> roles;
    return roles;
}

const char kChildFlag[] = "--tqlog-child";

}  // namespace

ChildRoleRegistrar::ChildRoleRegistrar(const char* name, ChildRoleFunction function) {
    Roles()[name] = function;
}

bool RunChildRoleIfAsked(int argc, char** argv, int* exitCode) {
    if (argc < 3 || std::strcmp(argv[1], kChildFlag) != 0) return false;
    auto found = Roles().find(argv[2]);
    if (found == Roles().end()) {
        std::fprintf(stderr, "unknown child role %s\n", argv[2]);
        *exitCode = 97;
        // True even for an unknown role: false would make this child run the tests as if it were
        // the parent.
        return true;
    }
    // The command line {program, flag, role, x, y} gives the role {x, y}.
    std::vector<std::string> args(argv + 3, argv + argc);
    *exitCode = found->second(args);
    return true;
}

ChildProcess::~ChildProcess() {
    if (running_) Kill();
}

bool ChildProcess::StartRole(const std::string& role, const std::vector<std::string>& args,
                             const std::string& outputFile) {
    std::vector<std::string> all = {kChildFlag, role};
    all.insert(all.end(), args.begin(), args.end());
    return StartProgram(SelfPath(), all, outputFile);
}

#ifdef _WIN32

std::string SelfPath() {
    char path[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, path, MAX_PATH);
    return path;
}

namespace {
std::string Quote(const std::string& arg) {
    std::string quoted = "\"";
    for (char c : arg) {
        if (c == '"') quoted += '\\';
        quoted += c;
    }
    return quoted + "\"";
}
}  // namespace

bool ChildProcess::StartProgram(const std::string& program, const std::vector<std::string>& args,
                                const std::string& outputFile) {
    std::string command = Quote(program);
    for (const auto& arg : args) command += " " + Quote(arg);
    STARTUPINFOA startup = {};
    startup.cb = sizeof(startup);
    HANDLE output = INVALID_HANDLE_VALUE;
    if (!outputFile.empty()) {
        // TRUE makes the handle inheritable; without it the child could not use it as its standard
        // output.
        SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
        output = CreateFileA(outputFile.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             &inherit, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        startup.hStdOutput = output;
        startup.hStdError = output;
    }
    PROCESS_INFORMATION info = {};
    // CreateProcessA takes a writable, null-terminated buffer, hence the copy of command.
    std::vector<char> line(command.begin(), command.end());
    line.push_back('\0');
    BOOL ok = CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                             &startup, &info);
    if (output != INVALID_HANDLE_VALUE) CloseHandle(output);
    if (!ok) return false;
    CloseHandle(info.hThread);
    handle_ = reinterpret_cast<std::uintptr_t>(info.hProcess);
    pid_ = info.dwProcessId;
    running_ = true;
    return true;
}

int ChildProcess::Wait() {
    if (!running_) return -1;
    HANDLE process = reinterpret_cast<HANDLE>(handle_);
    WaitForSingleObject(process, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process, &code);
    CloseHandle(process);
    running_ = false;
    return static_cast<int>(code);
}

void ChildProcess::Kill() {
    if (!running_) return;
    // 137 is 128 + 9, the value the POSIX Wait returns for a child ended by SIGKILL.
    TerminateProcess(reinterpret_cast<HANDLE>(handle_), 137);
    Wait();
}

#else

std::string SelfPath() {
    char path[4096] = {};
    ssize_t length = readlink("/proc/self/exe", path, sizeof(path) - 1);
    // readlink adds no terminating null, so its length sets the end of the string.
    return length > 0 ? std::string(path, static_cast<size_t>(length)) : std::string();
}

bool ChildProcess::StartProgram(const std::string& program, const std::vector<std::string>& args,
                                const std::string& outputFile) {
    // The pointers borrow from program and args, which outlive the spawn call.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!outputFile.empty()) {
        posix_spawn_file_actions_addopen(&actions, 1, outputFile.c_str(),
                                         O_WRONLY | O_CREAT | O_APPEND, 0644);
        // Must follow the open: descriptor 2 becomes a copy of the new descriptor 1, so both
        // streams share one file.
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
    }
    pid_t pid = 0;
    int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns the error number itself, and no child is left to wait for.
    if (rc != 0) return false;
    pid_ = static_cast<std::uint32_t>(pid);
    running_ = true;
    return true;
}

int ChildProcess::Wait() {
    if (!running_) return -1;
    int status = 0;
    pid_t rc;
    do {
        // A signal handled in this process can interrupt the wait, which is then repeated.
        rc = waitpid(static_cast<pid_t>(pid_), &status, 0);
    } while (rc < 0 && errno == EINTR);
    // Cleared on failure too, so that a later Wait or Kill does not touch a process id the system
    // may have reused.
    running_ = false;
    if (rc < 0) return -1;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

void ChildProcess::Kill() {
    if (!running_) return;
    kill(static_cast<pid_t>(pid_), SIGKILL);
    Wait();
}

#endif

}  // namespace test
}  // namespace tqlog

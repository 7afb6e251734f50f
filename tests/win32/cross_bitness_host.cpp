// A host that has tqlogctl of the other bitness inspect and steer it: built
// both as a 32-bit and as a 64-bit program, it loads the tqlog.dll of its own
// bitness from a path, logs into the ring, and runs every tqlogctl command
// against itself, checking what the tool printed and what it changed in the
// host's own module table. Both sides only share the control block and ring
// in shared memory, so any layout that differs between the bitnesses shows.
//
//   tqlog_cross_host <tqlog.dll> <tqlogctl.exe> <work folder>
//
// The DLL's folder needs a TQLogConf.ini choosing the ring sink. Every step
// is printed; the exit code is 0 when all passed, 1 when one failed, 2 when
// the host could not start.
#include <cctype>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include <windows.h>

#include "tqlog.h"

namespace {

using GetManagerV2 = ITQLOGManager* (*)(const char*);

constexpr int kBits = static_cast<int>(sizeof(void*) * 8);
constexpr DWORD kToolTimeoutMs = 120000;

std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

bool ReadFileText(const std::string& path, std::string* text) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return false;
    char buffer[4096];
    text->clear();
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof(buffer), file)) > 0;) {
        text->append(buffer, got);
    }
    std::fclose(file);
    return true;
}

// The line of text that contains needle, empty when none does.
std::string LineWith(const std::string& text, const std::string& needle) {
    std::size_t at = text.find(needle);
    if (at == std::string::npos) return std::string();
    std::size_t start = text.rfind('\n', at);
    start = start == std::string::npos ? 0 : start + 1;
    std::size_t end = text.find('\n', at);
    return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// The line of text whose first word is word, empty when none is.
std::string LineStartingWith(const std::string& text, const std::string& word) {
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::size_t first = text.find_first_not_of(" \t", start);
        if (first < end && text.compare(first, word.size(), word) == 0 &&
            (first + word.size() == end || std::isspace(static_cast<unsigned char>(text[first + word.size()])))) {
            return text.substr(start, end - start);
        }
        start = end + 1;
    }
    return std::string();
}

class Checks {
public:
    Checks(std::string tool, std::string work) : tool_(std::move(tool)), work_(std::move(work)) {}

    // Runs "tqlogctl <args>" with its output in a file of the work folder;
    // false (and a report) when it could not run or exited otherwise than
    // expected. *output gets what it printed on standard output and error.
    bool Run(const std::string& args, DWORD expectedExit, std::string* output) {
        ++runs_;
        std::string outPath = work_ + "\\tool" + std::to_string(runs_) + ".txt";
        SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
        HANDLE out = CreateFileA(outPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                                 CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (out == INVALID_HANDLE_VALUE) return Fail(args, "cannot create " + outPath);
        STARTUPINFOA startup = {};
        startup.cb = sizeof(startup);
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        startup.hStdOutput = out;
        startup.hStdError = out;
        std::string command = "\"" + tool_ + "\" " + args;
        PROCESS_INFORMATION info = {};
        BOOL started = CreateProcessA(nullptr, &command[0], nullptr, nullptr, TRUE, 0, nullptr,
                                      nullptr, &startup, &info);
        CloseHandle(out);
        if (!started) {
            return Fail(args, "cannot start the tool (error " + std::to_string(GetLastError()) + ")");
        }
        DWORD exitCode = 0;
        bool ended = WaitForSingleObject(info.hProcess, kToolTimeoutMs) == WAIT_OBJECT_0;
        if (!ended) TerminateProcess(info.hProcess, 99);
        GetExitCodeProcess(info.hProcess, &exitCode);
        CloseHandle(info.hThread);
        CloseHandle(info.hProcess);
        ReadFileText(outPath, output);
        if (!ended) return Fail(args, "did not end within " + std::to_string(kToolTimeoutMs) + " ms");
        if (exitCode != expectedExit) {
            return Fail(args, "exit code " + std::to_string(exitCode) + ", expected " +
                                  std::to_string(expectedExit) + "; output:\n" + *output);
        }
        std::printf("ok   tqlogctl %s\n", args.c_str());
        return true;
    }

    // detail is shown only when the check fails.
    bool Check(bool passed, const std::string& what, const std::string& detail = std::string()) {
        if (!passed) return Fail(what, detail);
        std::printf("ok   %s\n", what.c_str());
        return true;
    }

    bool Fail(const std::string& step, const std::string& why) {
        ++failures_;
        std::printf("FAIL %s: %s\n", step.c_str(), why.c_str());
        return false;
    }

    int failures() const { return failures_; }

private:
    std::string tool_;
    std::string work_;
    int runs_ = 0;
    int failures_ = 0;
};

// What the tool reads back must match what this host wrote, and what the
// tool writes must change what this host filters.
void RunChecks(ITQLOGManager* log, Checks& checks, const std::string& work) {
    const std::string pid = std::to_string(GetCurrentProcessId());
    const std::string tag = "xbit" + std::to_string(kBits);
    unsigned char net = log->RegisterModule("Net", 0, TQLOG_FLAG_THREADID);
    unsigned char disk = log->RegisterModule("Disk", 0, TQLOG_FLAG_FILELINE);
    if (!checks.Check(net == 1 && disk == 2, "modules Net and Disk registered as 1 and 2")) return;
    log->SetModuleLevel(disk, TQLOG_LEVEL_ERROR);

    log->Log(0, TQLOG_LEVEL_INFO, "", 0, "%s start %d\n", tag.c_str(), kBits);
    log->Log(net, TQLOG_LEVEL_INFO, "", 0, "%s net info\n", tag.c_str());
    checks.Check(!log->Log(net, TQLOG_LEVEL_DEBUG, "", 0, "%s hidden\n", tag.c_str()),
                 "a DEBUG record of Net is filtered at the default INFO");

    // list and modules read the control block.
    std::string output;
    if (checks.Run("list", 0, &output)) {
        std::string line = LineStartingWith(output, pid);
        checks.Check(!line.empty() && Lower(line).find("ring") != std::string::npos,
                     "list shows this process with a ring", output);
    }
    if (checks.Run("modules " + pid, 0, &output)) {
        checks.Check(Lower(LineWith(output, "Main")).find("info") != std::string::npos &&
                         Lower(LineWith(output, "Net")).find("info") != std::string::npos &&
                         Lower(LineWith(output, "Disk")).find("error") != std::string::npos,
                     "modules shows Main and Net at INFO, Disk at ERROR", output);
    }

    // level, enable and disable write it; this host must see the change.
    if (checks.Run("level " + pid + " Net debug", 0, &output)) {
        checks.Check(log->IsLevelEnabled(net, TQLOG_LEVEL_DEBUG), "Net passes DEBUG after level");
    }
    if (checks.Run("level " + pid + " all warn", 0, &output)) {
        checks.Check(!log->IsLevelEnabled(0, TQLOG_LEVEL_INFO) && !log->IsLevelEnabled(net, TQLOG_LEVEL_INFO) &&
                         log->IsLevelEnabled(disk, TQLOG_LEVEL_WARN),
                     "every module at WARN after level all");
    }
    if (checks.Run("disable " + pid + " Disk", 0, &output)) {
        checks.Check(log->GetModuleEnabled(disk) == 0 && !log->IsLevelEnabled(disk, TQLOG_LEVEL_FATAL),
                     "Disk disabled");
    }
    if (checks.Run("enable " + pid + " 2", 0, &output)) {
        checks.Check(log->GetModuleEnabled(disk) == 1 && log->IsLevelEnabled(disk, TQLOG_LEVEL_WARN),
                     "Disk (by id) enabled again");
    }
    checks.Run("enable " + pid + " NoSuchMod", 4, &output);
    log->Log(disk, TQLOG_LEVEL_WARN, "disk.cpp", 42, "%s disk warn %d\n", tag.c_str(), 7);
    log->Log(net, TQLOG_LEVEL_ERROR, "", 0, "%s net error\n", tag.c_str());

    // tail and dump read the ring: the four records (fewer than any default
    // count of the last records), their pieces in the order they were logged,
    // the file-and-line prefix on its message's line.
    const std::vector<std::string> pieces = {tag + " start " + std::to_string(kBits), tag + " net info",
                                              "disk.cpp:42: " + tag + " disk warn 7", tag + " net error"};
    auto inOrder = [&](const std::string& text) {
        std::size_t at = 0;
        for (const std::string& piece : pieces) {
            at = text.find(piece, at);
            if (at == std::string::npos) return false;
        }
        return text.find(tag + " hidden") == std::string::npos;
    };
    if (checks.Run("tail " + pid, 0, &output)) {
        checks.Check(inOrder(output), "tail shows the logged records in order", output);
    }
    std::string dumpPath = work + "\\dump\\ring.txt";
    if (checks.Run("dump " + pid + " \"" + dumpPath + "\"", 0, &output)) {
        std::string dumped;
        bool read = ReadFileText(dumpPath, &dumped);
        checks.Check(read && inOrder(dumped), "the dump holds the logged records in order",
                     read ? dumped : "cannot read " + dumpPath);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: tqlog_cross_host <tqlog.dll> <tqlogctl.exe> <work folder>\n");
        return 2;
    }
    HMODULE library = LoadLibraryA(argv[1]);
    FARPROC address = library == nullptr ? nullptr : GetProcAddress(library, "getTQLogInstV2");
    if (address == nullptr) {
        std::fprintf(stderr, "tqlog_cross_host: cannot load %s (error %lu)\n", argv[1],
                     static_cast<unsigned long>(GetLastError()));
        return 2;
    }
    auto getManager = reinterpret_cast<GetManagerV2>(reinterpret_cast<void*>(address));
    ITQLOGManager* log = getManager("1.0.0");
    if (log == nullptr) {
        std::fprintf(stderr, "tqlog_cross_host: no manager\n");
        return 2;
    }
    std::printf("%d-bit host, process %lu, tool %s\n", kBits,
                static_cast<unsigned long>(GetCurrentProcessId()), argv[2]);
    Checks checks(argv[2], argv[3]);
    RunChecks(log, checks, argv[3]);
    std::printf("%s\n", checks.failures() == 0 ? "all passed" : "FAILED");
    return checks.failures() == 0 ? 0 : 1;
}

/*
 * Starts the built tool and the host processes the tests point it at, and collects what they
 * print. RunTool waits for the tool to end and returns its exit code with the text it wrote to a
 * file in the temporary directory. FixedHost runs the role ctl_fixed_host in a child process, and
 * the two sides talk only through files there: the configuration goes in, a ready file comes back,
 * and a stop file ends the host. FixedHost keeps a reference to that directory, so the directory
 * must outlive it.
 */
#include "tool_runner.h"

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "core/manager.h"
#include "tqlog.h"

namespace tqlog {
namespace test {

namespace {

#ifdef _WIN32
const char kExeSuffix[] = ".exe";
#else
const char kExeSuffix[] = "";
#endif

}  // namespace

const char kRingConfig[] = "[global]\ndefault_appender=0\nasyncmode=1\n[appender]\nbuffer_max_size=1\n";
const char kSyncRingConfig[] = "[global]\ndefault_appender=0\nasyncmode=0\n[appender]\nbuffer_max_size=1\n";

std::string ToolPath() {
    return (std::filesystem::path(SelfPath()).parent_path() / (std::string("tqlogctl") + kExeSuffix)).string();
}

ToolRun RunTool(const TempDir& dir, const std::vector<std::string>& args) {
    // Numbers the output files across the whole process (tool0.out, tool1.out and so on), so a
    // later run in the same directory leaves earlier output in place.
    static int runs = 0;
    std::string output = dir.File("tool" + std::to_string(runs++) + ".out");
    ChildProcess tool;
    // -1 is none of the tool's exit codes, so a tool that did not start fails every comparison
    // with one, and the text says why.
    if (!tool.StartProgram(ToolPath(), args, output)) return {-1, "cannot start " + ToolPath()};
    int code = tool.Wait();
    return {code, ReadFile(output)};
}

bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::string PidText(const ChildProcess& child) {
    return std::to_string(child.Pid());
}

std::string CopyOfTestBinary(const TempDir& dir, const std::string& name) {
    std::string copy = dir.File(name + kExeSuffix);
    std::filesystem::copy_file(SelfPath(), copy, std::filesystem::copy_options::overwrite_existing);
    return copy;
}

ScopedEnvironment::ScopedEnvironment(const char* name, const std::string& value) : name_(name) {
#ifdef _WIN32
    _putenv_s(name, value.c_str());
#else
    // The 1 lets the new value replace one that is already set.
    setenv(name, value.c_str(), 1);
#endif
}

ScopedEnvironment::~ScopedEnvironment() {
#ifdef _WIN32
    _putenv_s(name_.c_str(), "");
#else
    unsetenv(name_.c_str());
#endif
}

const std::vector<FixedRecord>& FixedRecords() {
    // A module named here other than Main must also be registered by ctl_fixed_host, which looks
    // up its id by name.
    static const std::vector<FixedRecord> records = {
        {"Main", TQLOG_LEVEL_INFO, nullptr, 0, "service up\r\n"},
        {"Net", TQLOG_LEVEL_DEBUG, "net/socket.cpp", 42, "connecting to db\r\n"},
        {"Net", TQLOG_LEVEL_WARN, "net/socket.cpp", 57, "retry 1 of 3\r\n"},
        {"Disk", TQLOG_LEVEL_ERROR, nullptr, 0, "disk full on /var\r\n"},
        {"Disk", TQLOG_LEVEL_TRACE, nullptr, 0, "sector 17\r\n"},
        {"Main", TQLOG_LEVEL_FATAL, nullptr, 0, "giving up\r\n"},
        {"Disk", TQLOG_LEVEL_INFO, nullptr, 0, "tab\there, no line break"},
    };
    return records;
}

// args: ini, ready file, stop file, tag, "tick" or "quiet".
TQLOG_CHILD_ROLE(ctl_fixed_host) {
    SetConfigPathForTesting(args.at(0));
    ITQLOGManager* log = getTQLogInst();
    CHILD_CHECK(log != nullptr);
    // Ids follow the order of registration after Main's 0, so Net must come first; the level calls
    // below rely on 1 and 2.
    CHILD_CHECK(log->RegisterModule("Net", 0, TQLOG_FLAG_FILELINE) == 1);
    CHILD_CHECK(log->RegisterModule("Disk", 0, 0) == 2);
    // Without TRACE here the DEBUG record of Net and the TRACE record of Disk would be filtered
    // out.
    CHILD_CHECK(log->SetModuleLevel(1, TQLOG_LEVEL_TRACE) && log->SetModuleLevel(2, TQLOG_LEVEL_TRACE));
    for (const FixedRecord& record : FixedRecords()) {
        unsigned char module = log->GetModuleId(record.module);
        CHILD_CHECK(log->Log(module, record.level, record.file != nullptr ? record.file : "", record.line, "%s",
                             record.message));
    }
    log->Log(0, TQLOG_LEVEL_INFO, "", 0, "%s ready\r\n", args.at(3).c_str());
    bool ticking = args.at(4) == "tick";
    for (int i = 0; !FileExists(args.at(2)); ++i) {
        if (ticking) log->Log(0, TQLOG_LEVEL_INFO, "", 0, "%s tick %d\r\n", args.at(3).c_str(), i);
        // The ready file after the first tick: a follower started now sees ticks.
        if (i == 0) WriteFile(args.at(1), "ready\n");
        SleepMs(ticking ? 5 : 20);
    }
    log->Log(0, TQLOG_LEVEL_INFO, "", 0, "%s bye\r\n", args.at(3).c_str());
    log->Shutdown();
    return 0;
}

FixedHost::FixedHost(const TempDir& dir, const std::string& tag, bool ticking, const std::string& program,
                     const std::string& config)
    : dir_(dir), tag_(tag) {
    std::string ini = dir.File(tag + ".ini");
    WriteFile(ini, config);
    std::vector<std::string> args = {ini, dir.File(tag + ".ready"), dir.File(tag + ".stop"), tag,
                                     ticking ? "tick" : "quiet"};
    if (program.empty()) {
        started_ = child_.StartRole("ctl_fixed_host", args, dir.File(tag + ".log"));
    } else {
        // The copy is started as a plain program, so the role is named on its command line ahead
        // of the role's own arguments.
        args.insert(args.begin(), {"--tqlog-child", "ctl_fixed_host"});
        started_ = child_.StartProgram(program, args, dir.File(tag + ".log"));
    }
    // The ready file is written after the fixed records are logged, so Started() also tells that
    // those calls are done.
    started_ = started_ && WaitForFileContent(dir.File(tag + ".ready"), "ready");
}

FixedHost::~FixedHost() {
    if (started_) Stop();
}

int FixedHost::Stop() {
    WriteFile(dir_.File(tag_ + ".stop"), "stop\n");
    // Keeps the destructor from stopping and waiting a second time.
    started_ = false;
    return child_.Wait();
}

std::string FixedHost::Log() const {
    return ReadFile(dir_.File(tag_ + ".log"));
}

}  // namespace test
}  // namespace tqlog

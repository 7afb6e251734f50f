// Out of memory: a host whose allocations fail from the Nth on (a preloaded
// allocator, tests/shim) in every sink and mode. Whatever N, the host ends
// normally, no exception leaves the library on any thread, and once memory
// is back the host logs again.
#ifndef _WIN32

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include <dlfcn.h>

#include "core/manager_fixture.h"
#include "sinks/sink_fixtures.h"
#include "support/child_process.h"
#include "support/test_files.h"

namespace tqlog {
namespace {

using test::ChildProcess;
using test::TempDir;

constexpr int kPressedRecords = 40;
constexpr char kRecovered[] = "after recovery 4";

// args: ini, sink, directory. Arms the preloaded allocator, then creates the
// manager and logs while allocations fail; lets memory come back and logs
// again, and checks that those records reach the sink it can check itself
// (the ring; the parent checks the others). Prints how many allocations it
// saw while armed.
TQLOG_CHILD_ROLE(failing_alloc_host) {
    using Hook = void (*)();
    auto start = reinterpret_cast<Hook>(dlsym(RTLD_DEFAULT, "tqlog_fail_alloc_start"));
    auto stop = reinterpret_cast<Hook>(dlsym(RTLD_DEFAULT, "tqlog_fail_alloc_stop"));
    auto calls = reinterpret_cast<long (*)()>(dlsym(RTLD_DEFAULT, "tqlog_fail_alloc_calls"));
    CHILD_CHECK(start != nullptr && stop != nullptr && calls != nullptr);
    SetConfigPathForTesting(args.at(0));
    const bool ring = args.at(1) == "ring";
    const std::string dump = args.at(2) + "/dump.txt";

    start();
    ITQLOGManager* log = getTQLogInst();
    unsigned char net = log != nullptr ? log->RegisterModule("Net", 0, 0) : 0;
    for (int i = 0; i < kPressedRecords; ++i) {
        // A manager whose creation ran out of memory is tried again.
        if (log == nullptr) log = getTQLogInst();
        if (log != nullptr) log->Log(net, TQLOG_LEVEL_INFO, "", 0, "under pressure %d\n", i);
    }
    stop();
    const long allocations = calls();

    if (log == nullptr) log = getTQLogInst();
    CHILD_CHECK(log != nullptr);
    net = log->RegisterModule("Net", 0, 0);
    if (net != 1) std::fprintf(stderr, "Net is module %d\n", net);
    CHILD_CHECK(net == 1);
    for (int i = 0; i < 5; ++i) CHILD_CHECK(log->Log(net, TQLOG_LEVEL_INFO, "", 0, "after recovery %d\n", i));
    log->Shutdown();
    if (ring) {
        CHILD_CHECK(dumpLog2File(0, dump.c_str()) == 0);
        std::fputs(test::ReadFile(dump).c_str(), stdout);
    }
    std::printf("allocations %ld\n", allocations);
    return 0;
}

struct Case {
    const char* sink;
    int appender;
    bool async;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.sink << (c.async ? " async" : " sync"); }

class AllocFailure : public ::testing::TestWithParam<Case> {};

#ifdef TQLOG_FAIL_ALLOC_SHIM
// Sets an environment variable for the children started in its scope.
class ScopedVariable {
public:
    ScopedVariable(const char* name, const std::string& value) : name_(name) { setenv(name, value.c_str(), 1); }
    ~ScopedVariable() { unsetenv(name_); }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    const char* name_;
};

// One run of the host with allocations failing from the Nth on; its exit
// code, and its standard output and error.
int RunHost(const Case& c, long failFrom, std::string* output) {
    TempDir dir;
    const std::string ini = test::WriteConfig(dir.File("TQLogConf.ini"), c.appender, c.async, dir.File("logs"),
                                              "buffer_max_size = 1\n");
    ScopedVariable from("TQLOG_FAIL_ALLOC_FROM", std::to_string(failFrom));
    int code = -1;
    {
        ScopedVariable preload("LD_PRELOAD", TQLOG_FAIL_ALLOC_SHIM);
        ChildProcess host;
        if (!host.StartRole("failing_alloc_host", {ini, c.sink, dir.Path()}, dir.File("out.txt"))) return -1;
        code = host.Wait();
    }
    *output = test::ReadFile(dir.File("out.txt"));
    if (c.appender == 3) {
        for (const std::string& file : test::ListFiles(dir.File("logs"))) *output += test::ReadFile(dir.File("logs/" + file));
    }
    return code;
}
#endif

TEST_P(AllocFailure, EveryRunEndsNormallyAndLogsOnceMemoryIsBack) {
#ifndef TQLOG_FAIL_ALLOC_SHIM
    GTEST_SKIP() << "the sanitizers bring an allocator of their own, which a preloaded one would fight";
#else
    const Case& c = GetParam();
    // A run without failures tells how many allocations the host makes.
    std::string output;
    ASSERT_EQ(RunHost(c, 1L << 40, &output), 0) << output;
    long allocations = 0;
    std::size_t at = output.find("allocations ");
    ASSERT_NE(at, std::string::npos) << output;
    allocations = std::atol(output.c_str() + at + 12);
    ASSERT_GT(allocations, 0);
    // A few more than that: the writer's allocations come in their own
    // order.
    for (long n = 1; n <= allocations + 10; ++n) {
        ASSERT_EQ(RunHost(c, n, &output), 0) << "allocations failing from the " << n << "th on:\n" << output;
        ASSERT_NE(output.find(kRecovered), std::string::npos) << "failing from the " << n << "th on:\n" << output;
    }
#endif
}

INSTANTIATE_TEST_SUITE_P(SinksAndModes, AllocFailure,
                         ::testing::Values(Case{"ring", 0, false}, Case{"ring", 0, true},
                                           Case{"console", 1, false}, Case{"console", 1, true},
                                           Case{"debug", 2, false}, Case{"debug", 2, true},
                                           Case{"file", 3, false}, Case{"file", 3, true}),
                         [](const ::testing::TestParamInfo<Case>& param) {
                             return std::string(param.param.sink) + (param.param.async ? "Async" : "Sync");
                         });

}  // namespace
}  // namespace tqlog

#endif

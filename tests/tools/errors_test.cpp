// What tail and dump do when they cannot do their work: a process without a
// ring, an output that cannot be written, a region that shrinks under them.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/manager.h"
#include "shm/layout.h"
#include "tools/tool_runner.h"
#include "util/process_id.h"

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#endif

namespace tqlog {
namespace {

using namespace test;

TEST(TqlogctlErrors, AProcessOnATextSinkHasNoRecordsToRead) {
    TempDir dir;
    FixedHost host(dir, "console", false, "", "[global]\ndefault_appender=1\n");
    ASSERT_TRUE(host.Started()) << host.Log();
    std::string file = dir.File("never.log");
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"tail", host.Pid()}, {"tail", "-f", host.Pid()}, {"dump", host.Pid(), file},
          {"dump", host.Pid()}}) {
        ToolRun run = RunTool(dir, args);
        EXPECT_EQ(run.code, kFailed) << args[0] << "\n" << run.output;
        EXPECT_TRUE(Has(run.output, "process " + host.Pid() + " keeps no ring: it writes its records to a text sink"))
            << run.output;
    }
    EXPECT_FALSE(FileExists(file));
    // The rest works on a text sink's control block.
    EXPECT_EQ(RunTool(dir, {"modules", host.Pid()}).code, kOk);
}

#ifndef _WIN32

TEST(TqlogctlErrors, AFailedWriteEndsTheDumpWithTheSystemsReason) {
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full here";
    TempDir dir;
    FixedHost host(dir, "full", false);
    ASSERT_TRUE(host.Started()) << host.Log();
    ToolRun run = RunTool(dir, {"dump", host.Pid(), "/dev/full"});
    EXPECT_EQ(run.code, kFailed) << run.output;
    EXPECT_TRUE(Has(run.output, "tqlogctl: cannot write to /dev/full: No space left on device")) << run.output;
    EXPECT_FALSE(Has(run.output, "appended")) << run.output;

    // The same for standard output.
    ChildProcess tail;
    ASSERT_TRUE(tail.StartProgram("/bin/sh", {"-c", "exec \"$0\" tail -n all \"$1\" >/dev/full", ToolPath(), host.Pid()},
                                  dir.File("tail.out")));
    EXPECT_EQ(tail.Wait(), kFailed);
    EXPECT_TRUE(Has(ReadFile(dir.File("tail.out")), "cannot write to standard output: No space left on device"))
        << ReadFile(dir.File("tail.out"));
}

// args: ini, ready file, go file, done file, stop file. Ten records, then
// on "go" some laps of a 1 MB ring at once, then "after".
TQLOG_CHILD_ROLE(ctl_lapping_host) {
    SetConfigPathForTesting(args.at(0));
    ITQLOGManager* log = getTQLogInst();
    CHILD_CHECK(log != nullptr);
    for (int i = 0; i < 10; ++i) log->Log(0, TQLOG_LEVEL_INFO, "", 0, "before %d\r\n", i);
    WriteFile(args.at(1), "ready\n");
    while (!FileExists(args.at(2))) SleepMs(10);
    for (int i = 0; i < 100000; ++i) log->Log(0, TQLOG_LEVEL_INFO, "", 0, "lap %d\r\n", i);
    log->Log(0, TQLOG_LEVEL_INFO, "", 0, "after\r\n");
    log->Shutdown();
    WriteFile(args.at(3), "done\n");
    while (!FileExists(args.at(4))) SleepMs(10);
    return 0;
}

// A follower that falls more than a lap behind says how many records it
// missed and goes on with the oldest one still kept.
TEST(TqlogctlErrors, ALappedFollowerCountsWhatItMissed) {
    TempDir dir;
    WriteFile(dir.File("ring.ini"), kRingConfig);
    ChildProcess host;
    ASSERT_TRUE(host.StartRole("ctl_lapping_host",
                               {dir.File("ring.ini"), dir.File("ready"), dir.File("go"), dir.File("done"), dir.File("stop")},
                               dir.File("host.log")));
    ASSERT_TRUE(WaitForFileContent(dir.File("ready"), "ready"));
    ChildProcess tail;
    ASSERT_TRUE(tail.StartProgram(ToolPath(), {"tail", "-f", "-n", "1", PidText(host)}, dir.File("follow.out")));
    ASSERT_TRUE(WaitForFileContent(dir.File("follow.out"), "] before 9\r\n"));
    // Stopped, the follower cannot keep up while the host laps its cursor.
    ASSERT_EQ(kill(static_cast<pid_t>(tail.Pid()), SIGSTOP), 0);
    WriteFile(dir.File("go"), "go\n");
    bool lapped = WaitForFileContent(dir.File("done"), "done", 120000);
    kill(static_cast<pid_t>(tail.Pid()), SIGCONT);
    ASSERT_TRUE(lapped);
    ASSERT_TRUE(WaitForFileContent(dir.File("follow.out"), "] after\r\n"));
    WriteFile(dir.File("stop"), "stop\n");
    EXPECT_EQ(host.Wait(), 0);
    EXPECT_EQ(tail.Wait(), kOk);

    std::string output = ReadFile(dir.File("follow.out"));
    std::size_t note = output.find(" records were overwritten before they could be read");
    ASSERT_NE(note, std::string::npos) << output.substr(0, 2000);
    std::size_t start = output.rfind("tqlogctl: ", note);
    ASSERT_NE(start, std::string::npos);
    long skipped = std::stol(output.substr(start + 10, note - start - 10));
    // What follows is every record from the oldest kept one, in order: the
    // first lap record shown is the first one not skipped.
    long next = -1;
    for (const std::string& line : Lines(output)) {
        std::size_t at = line.find("] lap ");
        if (at == std::string::npos) continue;
        long lap = std::stol(line.substr(at + 6));
        ASSERT_EQ(lap, next < 0 ? skipped : next) << line;
        next = lap + 1;
    }
    EXPECT_EQ(next, 100000);
}

// Truncates a host's region object to nothing while the tool has it mapped.
void TruncateRegion(const std::string& pid) {
    std::string path = "/dev/shm/Global.tqlogbuffer" + FormatProcessId(std::stoi(pid));
    int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0) << path;
    EXPECT_EQ(ftruncate(fd, 0), 0);
    close(fd);
}

// The tool must fail cleanly, never die of SIGBUS, when the object shrinks
// under it; that rests on the library's reader, which must refuse reads
// beyond the object's current size.
TEST(TqlogctlErrors, ARegionTruncatedUnderTailFollow) {
    TempDir dir;
    {
        // A quiet host: nothing but the reader touches the ring after the
        // truncation.
        FixedHost host(dir, "shrunk", false);
        ASSERT_TRUE(host.Started()) << host.Log();
        ChildProcess tail;
        ASSERT_TRUE(tail.StartProgram(ToolPath(), {"tail", "-f", host.Pid()}, dir.File("follow.out")));
        ASSERT_TRUE(WaitForFileContent(dir.File("follow.out"), "] shrunk ready\r\n"));
        TruncateRegion(host.Pid());
        int code = tail.Wait();
        EXPECT_TRUE(code == kFailed || code == kOk) << "ended by a signal or " << code;
        std::string output = ReadFile(dir.File("follow.out"));
        EXPECT_TRUE(Has(output, "tqlogctl: ")) << output;
    }
}

TEST(TqlogctlErrors, ARegionTruncatedBeforeDump) {
    TempDir dir;
    {
        FixedHost host(dir, "shrunk2", false);
        ASSERT_TRUE(host.Started()) << host.Log();
        TruncateRegion(host.Pid());
        ToolRun run = RunTool(dir, {"dump", host.Pid(), dir.File("shrunk.log")});
        EXPECT_TRUE(run.code > 0 && run.code < 64) << "ended by a signal or " << run.code << "\n" << run.output;
        EXPECT_TRUE(Has(run.output, "tqlogctl: ")) << run.output;
    }
}

#endif

}  // namespace
}  // namespace tqlog

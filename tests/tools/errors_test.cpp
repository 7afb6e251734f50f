// What tail and dump do when they cannot do their work: a process without a
// ring, an output that cannot be written, a region that shrinks under them.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "shm/layout.h"
#include "tools/tool_runner.h"
#include "util/process_id.h"

#ifndef _WIN32
#include <fcntl.h>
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
    GTEST_SKIP() << "needs the library's reader to survive an object that shrinks while mapped";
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

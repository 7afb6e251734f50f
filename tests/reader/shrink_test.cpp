// Regions truncated while a reader has them mapped: the read or attach that
// meets the cut fails, and the process goes on (no SIGBUS).
#ifndef _WIN32

#include <gtest/gtest.h>

#include <string>
#include <atomic>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/manager.h"
#include "fake_region.h"
#include "reader/reader.h"
#include "support/test_files.h"
#include "util/process_id.h"

namespace tqlog {
namespace {

using test::FakeRegion;

// Truncates the object behind a fake region, as anyone who may open it can.
bool Truncate(const FakeRegion& region, off_t size) {
    std::string name = "/Global.tqlogbuffer" + FormatProcessId(region.Pid());
    int fd = shm_open(name.c_str(), O_RDWR, 0);
    if (fd < 0) return false;
    bool done = ftruncate(fd, size) == 0;
    close(fd);
    return done;
}

void Fill(FakeRegion& region, int count) {
    region.AddModule("Main");
    for (int i = 0; i < count; ++i) region.Append("record " + std::to_string(i) + std::string(40, '.') + "\n");
}

// Cuts inside the ring and inside the control block: reading stops with
// false, the module operations report their invalid results, and a new
// attach to the shrunk object fails.
TEST(ReaderShrink, ReadsAndModuleOperationsFailOnceTheObjectShrank) {
    for (off_t size : {off_t{kHeaderSize + 4 + 8192}, off_t{4096}, off_t{0}}) {
        SCOPED_TRACE(size);
        FakeRegion region(1 << 20);
        ASSERT_TRUE(region.Ok());
        Fill(region, 15000);
        CTQLOGReaderImp reader;
        ASSERT_TRUE(reader.Attach(region.Pid()));
        reader.Rewind();
        char line[1024] = {};
        ASSERT_TRUE(reader.ReadLine(line, 1023));
        ASSERT_NE(line[0], 0);

        ASSERT_TRUE(Truncate(region, size));
        int lines = 0;
        bool failed = false;
        for (int i = 0; i < 20000 && !failed; ++i) {
            line[0] = 0;
            failed = !reader.ReadLine(line, 1023);
            if (!failed && line[0] != 0) ++lines;
            if (!failed && line[0] == 0) break;
        }
        EXPECT_TRUE(failed) << lines << " lines after the cut";
        if (size < kHeaderSize + 4) {
            // The control block itself is gone.
            TQLogRecord record;
            EXPECT_EQ(reader.ReadRecord(&record), -1);
            reader.Rewind();
            EXPECT_FALSE(reader.ReadLine(line, 1023));
            reader.SeekToEnd();
            EXPECT_FALSE(reader.ReadLine(line, 1023));
            EXPECT_EQ(reader.GetModuleLevel(0), 6);
            EXPECT_FALSE(reader.SetModuleLevel(0, 3));
            EXPECT_FALSE(reader.SetAllModulesLevel(3));
        }

        // The object is too small for its own control block now.
        CTQLOGReaderImp again;
        EXPECT_FALSE(again.Attach(region.Pid()));
    }
}

// dumpLog2File writing into a FIFO that nobody drains blocks with the region
// mapped, part way through the ring; the region is cut then. The dump ends
// cleanly with the lines before the cut, and a later dump fails to attach.
TEST(ReaderShrink, ADumpInProgressStopsAtTheCut) {
    test::TempDir dir;
    FakeRegion region(1 << 20);
    ASSERT_TRUE(region.Ok());
    Fill(region, 15000);
    const std::string fifo = dir.File("dump.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    int drain = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(drain, 0);

    // With a one-page pipe that nobody drains, the dump can write only a few
    // kilobytes of the ring's megabyte of lines before it waits in a write,
    // with the region mapped: once the first line has arrived, it is in the
    // middle of the ring.
    ASSERT_GE(fcntl(drain, F_SETPIPE_SZ, 4096), 4096);
    int result = 1;
    std::atomic<bool> finished{false};
    std::thread dump([&] {
        result = dumpLog2File(region.Pid(), fifo.c_str());
        finished.store(true);
    });
    pollfd ready = {drain, POLLIN, 0};
    const bool lineArrived = poll(&ready, 1, 30000) == 1;
    const bool midway = !finished.load();
    const bool cut = Truncate(region, 0);

    std::string text;
    char buffer[65536];
    for (bool last = false;;) {
        ssize_t got = read(drain, buffer, sizeof(buffer));
        if (got > 0) {
            text.append(buffer, static_cast<std::size_t>(got));
            continue;
        }
        if (last) break;
        last = finished.load();
        pollfd more = {drain, POLLIN, 0};
        poll(&more, 1, 10);
    }
    dump.join();
    close(drain);
    EXPECT_TRUE(lineArrived);
    EXPECT_TRUE(midway);
    EXPECT_TRUE(cut);
    EXPECT_EQ(result, 0);
    EXPECT_NE(text.find("] record 0."), std::string::npos) << text.substr(0, 300) << " size " << text.size();
    EXPECT_EQ(text.find("] record 14999."), std::string::npos);
    EXPECT_EQ(dumpLog2File(region.Pid(), dir.File("later.log").c_str()), -3);
    getTQLOGReader()->Attach(test::FakePid(15));
}

// The host's own view is kept the same way: truncated under a writing
// manager, its region stops steering and receiving, and the host goes on.
TEST(ReaderShrink, AHostWhoseRegionIsTruncatedGoesOn) {
    test::TempDir dir;
    std::string ini = dir.File("TQLogConf.ini");
    test::WriteFile(ini, "[global]\ndefault_appender=0\n[appender]\nbuffer_max_size=1\n");
    CTQLOGManagerImp manager(ini);
    manager.InitAppender();
    ASSERT_NE(manager.ControlBlock(), nullptr);
    for (int i = 0; i < 100; ++i) EXPECT_TRUE(manager.Log(0, 2, "", 0, "before %d", i));
    std::string name = "/Global.tqlogbuffer" + GetProcessIdString();
    int fd = shm_open(name.c_str(), O_RDWR, 0);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, 0), 0);
    close(fd);
    for (int i = 0; i < 20000; ++i) manager.Log(0, 2, "", 0, "after %d", i);
    EXPECT_FALSE(manager.IsLevelEnabled(0, TQLOG_LEVEL_FATAL));
    EXPECT_EQ(manager.RegisterModule("late", 0, 0), 1);
}

}  // namespace
}  // namespace tqlog

#endif

// dumpLog2File: its result codes, the directory it creates and the lines it
// appends, against regions laid out by the test.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "dump_text.h"
#include "fake_region.h"
#include "platform/process.h"
#include "reader/reader.h"
#include "support/test_files.h"

namespace tqlog {
namespace {

using test::FakePid;
using test::FakeRegion;
using test::TempDir;

std::string Join(const std::string& directory, const std::string& name) {
    return directory + platform::PathSeparator() + name;
}

// The process's reader stays attached after a dump, keeping the region
// alive; it lets go of it before the next test lays out a region under the
// same name.
class Dump : public ::testing::Test {
protected:
    void TearDown() override { getTQLOGReader()->Attach(FakePid(15)); }
};

// The lines a reader gives for the region, joined.
std::string ReaderText(int pid) {
    CTQLOGReaderImp reader;
    if (!reader.Attach(pid)) return "(no attach)";
    reader.Rewind();
    std::string text;
    for (;;) {
        char line[1024] = {};
        if (!reader.ReadLine(line, 1023) || line[0] == 0) return text;
        text += line;
    }
}

TEST_F(Dump, ResultCodesBeforeAnythingIsWritten) {
    TempDir dir;
    EXPECT_EQ(dumpLog2File(0, nullptr), -1);

    // No region for the process: -3, and neither file nor directory appears.
    std::string missingDir = Join(dir.Path(), "new");
    EXPECT_EQ(dumpLog2File(FakePid(1), Join(missingDir, "out.log").c_str()), -3);
    EXPECT_FALSE(std::filesystem::exists(missingDir));

    FakeRegion region(4096);
    ASSERT_TRUE(region.Ok());
    region.AddModule("Main");
    region.Append("hello\n", 0, 2, 0);
    // Only the last directory level is created: with its parent missing too
    // the file cannot be opened.
    std::string deep = Join(Join(dir.Path(), "a"), "b");
    EXPECT_EQ(dumpLog2File(region.Pid(), Join(deep, "out.log").c_str()), -4);
    EXPECT_FALSE(std::filesystem::exists(Join(dir.Path(), "a")));
    // A directory in the way of the file.
    EXPECT_EQ(dumpLog2File(region.Pid(), dir.Path().c_str()), -4);
}

TEST_F(Dump, AppendsTheReadersLinesAndCreatesTheLastDirectory) {
    TempDir dir;
    FakeRegion region(4096);
    ASSERT_TRUE(region.Ok());
    region.AddModule("Main");
    region.AddModule("net");
    for (int i = 0; i < 300; ++i) {  // several laps of the small ring
        region.Append("line " + std::to_string(i) + "\n", static_cast<unsigned char>(i % 2), 3,
                      static_cast<std::uint32_t>(i * 10));
    }
    std::string expected = ReaderText(region.Pid());
    ASSERT_NE(expected.find("line 299\n"), std::string::npos);
    ASSERT_EQ(expected.find("line 0\n"), std::string::npos);

    std::string path = Join(Join(dir.Path(), "dumps"), "ring.log");
    ASSERT_EQ(dumpLog2File(region.Pid(), path.c_str()), 0);
    // Whole files compared at once: a diff of many lines is not worth printing.
    EXPECT_TRUE(test::ReadFile(path) == test::AsDumped(expected));
    ASSERT_EQ(dumpLog2File(region.Pid(), path.c_str()), 0);
    EXPECT_TRUE(test::ReadFile(path) == test::AsDumped(expected + expected));

    // The reader stays attached, its cursor at the end of the data.
    ITQLOGReader* reader = getTQLOGReader();
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->GetModuleId("net"), 1);
    char line[8] = {'Z'};
    EXPECT_TRUE(reader->ReadLine(line, sizeof(line)));
    EXPECT_EQ(line[0], 'Z');
}

TEST_F(Dump, AnEmptyRingOrNoRingKeepsTheFileAndAppendsNothing) {
    TempDir dir;
    FakeRegion empty(4096, 0);
    FakeRegion textSink(0, 1);
    ASSERT_TRUE(empty.Ok());
    ASSERT_TRUE(textSink.Ok());
    std::string path = dir.File("kept.log");
    test::WriteFile(path, "before\n");
    EXPECT_EQ(dumpLog2File(empty.Pid(), path.c_str()), 0);
    EXPECT_EQ(dumpLog2File(textSink.Pid(), path.c_str()), 0);
    EXPECT_EQ(test::ReadFile(path), "before\n");  // written in binary by the test
    std::string created = dir.File("created.log");
    EXPECT_EQ(dumpLog2File(empty.Pid(), created.c_str()), 0);
    EXPECT_TRUE(test::FileExists(created));
    EXPECT_EQ(test::ReadFile(created), "");
}

TEST_F(Dump, ADamagedRecordEndsTheDumpWithTheLinesBeforeIt) {
    TempDir dir;
    FakeRegion region(4096);
    ASSERT_TRUE(region.Ok());
    region.AddModule("Main");
    region.Append("good\n", 0, 2, 0);
    std::int32_t bad = region.Writer().WritePos();
    region.Append("bad\n", 0, 2, 0);
    region.Append("never\n", 0, 2, 0);
    region.Ring()[bad + 2] = 9;  // not a level
    std::string path = dir.File("partial.log");
    ASSERT_EQ(dumpLog2File(region.Pid(), path.c_str()), 0);
    std::string text = test::ReadFile(path);
    EXPECT_NE(text.find(test::AsDumped("] good\n")), std::string::npos);
    EXPECT_EQ(text.find("never"), std::string::npos);
}

#ifndef _WIN32
// A device that refuses every write: the dump reports the failure rather
// than success, with a small ring (one buffered write, failing at the flush)
// and with one larger than any stream buffer (failing while lines go out).
TEST_F(Dump, AFailedWriteIsReportedWithItsOwnCode) {
    if (!test::FileExists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
    for (std::int32_t ringSize : {4096, 1 << 20}) {
        FakeRegion region(ringSize);
        ASSERT_TRUE(region.Ok());
        region.AddModule("Main");
        for (int i = 0; region.Writer().Dropped() == 0 && i < 20000; ++i) {
            region.Append("line " + std::to_string(i) + std::string(100, '.') + "\n", 0, 2, 0);
        }
        EXPECT_EQ(dumpLog2File(region.Pid(), "/dev/full"), -5) << ringSize;
        getTQLOGReader()->Attach(FakePid(15));
    }
}
#endif

TEST_F(Dump, ABareFileNameGoesToTheCurrentDirectory) {
    TempDir dir;
    FakeRegion region(4096);
    ASSERT_TRUE(region.Ok());
    region.AddModule("Main");
    region.Append("here\n", 0, 2, 0);
    std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(dir.Path());
    int result = dumpLog2File(region.Pid(), "bare.log");
    std::filesystem::current_path(previous);
    EXPECT_EQ(result, 0);
    EXPECT_NE(test::ReadFile(dir.File("bare.log")).find(test::AsDumped("] here\n")), std::string::npos);
    EXPECT_EQ(test::ListFiles(dir.Path()).size(), 1u);
}

}  // namespace
}  // namespace tqlog

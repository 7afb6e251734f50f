/*
 * Checks how a shared memory region gets its names and how regions opened under one name share
 * data. The name tests compare strings only; the later tests open real regions, mark bytes through
 * one object and look for them through another. Base puts the process id into each name so that
 * test runs at the same time do not meet. A child process must therefore be handed the parent's
 * finished name, since its own id would give a different one.
 */
#include "shm/shared_mem_region.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/process.h"
#include "support/child_process.h"
#include "support/test_files.h"

namespace tqlog {
namespace {

using test::ChildProcess;
using test::TempDir;

std::uint32_t OwnSession() { return platform::SessionIdOf(platform::CurrentProcessId()); }

// A base name of this test run, in the upper case the region folds.
std::string Base(const std::string& tag) {
    return "TQLOGREGIONTEST" + std::to_string(platform::CurrentProcessId()) + tag;
}

// Reads the four bytes directly in front of the data, so GetData must not be null; callers assert
// that first.
std::uint32_t MagicOf(const CSharedMemRegion& region) {
    std::uint32_t magic = 0;
    std::memcpy(&magic, static_cast<const unsigned char*>(region.GetData()) - 4, 4);
    return magic;
}

bool IsAllZero(const void* data, std::size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < size; ++i) {
        if (bytes[i] != 0) return false;
    }
    return true;
}

TEST(RegionNames, TheExamplesOfTheSessionOneHost) {
    EXPECT_EQ(CSharedMemRegion::MakeGlobalName("tqlogbuffer004711"), "Global\\tqlogbuffer004711");
    EXPECT_EQ(CSharedMemRegion::MakeLocalName("tqlogbuffer004711", nullptr, 1),
              "Local\\tqlogbuffer0047111");
    // With a scope the scope itself ends the name and the session number is not used: 004711 plus
    // "1" gives 0047111, and the 7 appears nowhere.
    EXPECT_EQ(CSharedMemRegion::MakeLocalName("tqlogbuffer004711", "1", 7),
              "Session\\1\\tqlogbuffer0047111");
}

// One row of constructor arguments and the names they must give. A null and an empty base both
// give the default name, which keeps its capitals although given names are folded.
struct NameCase {
    int mode;
    const char* base;
    const char* scope;
    std::string global;
    std::string local;
};

class RegionNameTable : public ::testing::TestWithParam<NameCase> {};

// A negative data size maps nothing, so the names are seen without creating
// anything.
TEST_P(RegionNameTable, BaseNameIsLowerCasedAndTheModePicksTheLocalForm) {
    const NameCase& c = GetParam();
    CSharedMemRegion region(c.mode, c.base, -1, c.scope);
    EXPECT_EQ(region.GetData(), nullptr);
    EXPECT_EQ(region.GlobalName(), c.global);
    EXPECT_EQ(region.LocalName(), c.local);
}

// Ends the local name in rows without a scope, and also in the mode 1 row, which has a scope that
// must be ignored.
const std::string kSession = std::to_string(platform::SessionIdOf(platform::CurrentProcessId()));

INSTANTIATE_TEST_SUITE_P(
    Modes, RegionNameTable,
    ::testing::Values(
        NameCase{2, "TQLOGBUFFER004711", nullptr, "Global\\tqlogbuffer004711",
                 "Local\\tqlogbuffer004711" + kSession},
        NameCase{2, "TQLOGBUFFER004711", "1", "Global\\tqlogbuffer004711",
                 "Session\\1\\tqlogbuffer0047111"},
        NameCase{1, "TqLog-X_9", "1", "Global\\tqlog-x_9", "Local\\tqlog-x_9" + kSession},
        NameCase{3, "TQLOGBUFFER004711", nullptr, "Global\\tqlogbuffer004711",
                 "Local\\tqlogbuffer004711" + kSession},
        NameCase{3, "TQLOGBUFFER004711", "2", "Global\\tqlogbuffer004711",
                 "Session\\2\\tqlogbuffer0047112"},
        NameCase{0, nullptr, nullptr, "Global\\DefaultSharedMemIntName",
                 "Local\\DefaultSharedMemIntName" + kSession},
        NameCase{0, "", nullptr, "Global\\DefaultSharedMemIntName",
                 "Local\\DefaultSharedMemIntName" + kSession}));

TEST(Region, NewRegionIsZeroedBehindTheMagicAndLaterOpenersKeepTheData) {
    constexpr int kSize = 10000;
    CSharedMemRegion first(1, Base("data").c_str(), kSize, nullptr);
    ASSERT_NE(first.GetData(), nullptr);
    EXPECT_EQ(MagicOf(first), kRegionMagic);
    EXPECT_TRUE(IsAllZero(first.GetData(), kSize));
    auto* bytes = static_cast<unsigned char*>(first.GetData());
    bytes[0] = 0x11;
    // Marking the first and the last byte shows that a later opener sees the whole range, not just
    // its start.
    bytes[kSize - 1] = 0x22;

    CSharedMemRegion same(1, Base("data").c_str(), kSize, nullptr);
    ASSERT_NE(same.GetData(), nullptr);
    EXPECT_EQ(static_cast<unsigned char*>(same.GetData())[0], 0x11);
    EXPECT_EQ(static_cast<unsigned char*>(same.GetData())[kSize - 1], 0x22);

    CSharedMemRegion smaller(1, Base("data").c_str(), 100, nullptr);
    ASSERT_NE(smaller.GetData(), nullptr);
    EXPECT_EQ(static_cast<unsigned char*>(smaller.GetData())[0], 0x11);

    // Larger by more than a page: Windows views reach to the end of the
    // mapping's last page, so a byte more can still be mapped there.
    CSharedMemRegion larger(1, Base("data").c_str(), kSize + 8192, nullptr);
    // With 4096-byte pages, 10000 bytes and the magic end within the third page, at 12288, so
    // 18192 bytes cannot fit.
    EXPECT_EQ(larger.GetData(), nullptr);

    first.Close();
    EXPECT_EQ(first.GetData(), nullptr);
}

TEST(Region, NegativeOrOverflowingSizesGiveNoData) {
    // The last two sizes are positive but leave no room for the four magic bytes: INT_MAX - 3 + 4
    // is one more than an int can hold.
    for (int size : {-1, INT_MIN, INT_MAX, INT_MAX - 3}) {
        CSharedMemRegion region(1, Base("size").c_str(), size, nullptr);
        EXPECT_EQ(region.GetData(), nullptr) << size;
    }
    // Nothing was left behind under the name either.
    CSharedMemRegion fresh(1, Base("size").c_str(), 16, nullptr);
    ASSERT_NE(fresh.GetData(), nullptr);
    EXPECT_TRUE(IsAllZero(fresh.GetData(), 16));
}

TEST(Region, SessionFormFindsTheLocalRegionOfThatSession) {
    CSharedMemRegion writer(1, Base("scope").c_str(), 64, nullptr);
    ASSERT_NE(writer.GetData(), nullptr);
    static_cast<unsigned char*>(writer.GetData())[5] = 0x77;

    const std::string scope = std::to_string(OwnSession());
    // In session 1 the writer's name ends in 1 under Local, and the reader asks for the same
    // ending under Session\1; the marked byte proves both reach one object.
    CSharedMemRegion reader(3, Base("scope").c_str(), 64, scope.c_str());
    ASSERT_NE(reader.GetData(), nullptr);
    EXPECT_EQ(static_cast<unsigned char*>(reader.GetData())[5], 0x77);
}

TEST(Region, ModeTwoPrefersTheGlobalName) {
    CSharedMemRegion region(2, Base("global").c_str(), 64, nullptr);
    ASSERT_NE(region.GetData(), nullptr);
    static_cast<unsigned char*>(region.GetData())[0] = 0x42;
    CSharedMemRegion global(0, Base("global").c_str(), 64, nullptr);
    ASSERT_NE(global.GetData(), nullptr);
    // A region newly made here would hold 0, so 0x42 shows that mode 2 had used the global name.
    EXPECT_EQ(static_cast<unsigned char*>(global.GetData())[0], 0x42);
}

// args: base name, ready file. Creates the region, marks its data and waits
// to be killed.
TQLOG_CHILD_ROLE(region_holder) {
    CSharedMemRegion region(1, args.at(0).c_str(), 256, nullptr);
    if (region.GetData() == nullptr) return 2;
    // Fill before writing the ready file, because the parent may kill this process as soon as it
    // sees it.
    std::memset(region.GetData(), 0xAB, 256);
    test::WriteFile(args.at(1), "ready");
    // The test never writes this file, so the wait just keeps the region open; reaching the return
    // means that no kill came in time.
    test::WaitForFileContent(args.at(1) + ".never", "go", 60000);
    return 3;
}

TEST(Region, RegionOfAKilledProcessStartsAgainZeroed) {
    TempDir dir;
    ChildProcess child;
    ASSERT_TRUE(child.StartRole("region_holder", {Base("killed"), dir.File("ready")}));
    ASSERT_TRUE(test::WaitForFileContent(dir.File("ready"), "ready"));
    child.Kill();

    // Open only after the kill: while the holder lives, this would join its region and find 0xAB.
    CSharedMemRegion region(1, Base("killed").c_str(), 256, nullptr);
    ASSERT_NE(region.GetData(), nullptr);
    EXPECT_EQ(MagicOf(region), kRegionMagic);
    EXPECT_TRUE(IsAllZero(region.GetData(), 256));
}

}  // namespace
}  // namespace tqlog

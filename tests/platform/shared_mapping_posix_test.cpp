// What only POSIX shows: the names in /dev/shm, their mode, stale objects
// left behind by dead holders, and the debugger stream on standard error.
#ifndef _WIN32

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "platform/console.h"
#include "platform/ended_mapping.h"
#include "platform/shared_mapping.h"
#include "shared_mapping_fixture.h"
#include "support/child_process.h"
#include "support/test_files.h"

namespace tqlog {
namespace {

using platform::SharedMapping;
using test::ChildProcess;
using test::CreatorEnd;
using test::TempDir;

std::string ShmPath(const std::string& file) { return "/dev/shm/" + file; }

bool ShmExists(const std::string& file) {
    struct stat status {};
    return stat(ShmPath(file).c_str(), &status) == 0;
}

TEST(SharedMappingPosix, ObjectNamesMapOntoShmNames) {
    const std::string base = test::TestObjectBase("names");
    SharedMapping local;
    ASSERT_TRUE(local.Create(("Local\\" + base + "1").c_str(), 4096));
    EXPECT_TRUE(ShmExists("Local." + base + "1"));
    SharedMapping global;
    ASSERT_TRUE(global.Create(("Global\\" + base).c_str(), 4096));
    EXPECT_TRUE(ShmExists("Global." + base));

    // The session form names the local object of that session.
    auto* written = static_cast<unsigned char*>(local.Map(4096));
    ASSERT_NE(written, nullptr);
    written[10] = 0x5A;
    SharedMapping session;
    ASSERT_TRUE(session.Open(("Session\\1\\" + base + "1").c_str()));
    auto* seen = static_cast<unsigned char*>(session.Map(4096));
    ASSERT_NE(seen, nullptr);
    EXPECT_EQ(seen[10], 0x5A);

    SharedMapping bad;
    EXPECT_FALSE(bad.Create(("Local\\" + base + "/x").c_str(), 4096));
    EXPECT_FALSE(bad.Open(("Session\\1" + base).c_str()));
}

class OwnerOnly : public ::testing::TestWithParam<mode_t> {};

TEST_P(OwnerOnly, ModeIs0600WhateverTheUmask) {
    const std::string base = test::TestObjectBase("mode");
    mode_t previous = umask(GetParam());
    SharedMapping mapping;
    bool created = mapping.Create(("Local\\" + base).c_str(), 4096);
    umask(previous);
    ASSERT_TRUE(created);
    struct stat status {};
    ASSERT_EQ(stat(ShmPath("Local." + base).c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    EXPECT_EQ(status.st_uid, geteuid());
}

INSTANTIATE_TEST_SUITE_P(Umasks, OwnerOnly, ::testing::Values(mode_t{0}, mode_t{022}, mode_t{0277}));

// Someone who may not read our logs planted an object under our name, opened
// it to others, and holds it with a shared lock as a holder would.
TEST(SharedMappingPosix, HeldObjectThatOthersMayOpenIsNotTaken) {
    const std::string base = test::TestObjectBase("planted");
    const std::string name = "Local\\" + base;
    const std::string path = ShmPath("Local." + base);
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(fchmod(fd, 0666), 0);
    ASSERT_EQ(ftruncate(fd, 4096), 0);
    struct flock lock {};
    lock.l_type = F_RDLCK;
    lock.l_whence = SEEK_SET;
    lock.l_len = 1;
    ASSERT_EQ(fcntl(fd, F_OFD_SETLK, &lock), 0);

    SharedMapping mapping;
    EXPECT_FALSE(mapping.Open(name.c_str()));
    EXPECT_FALSE(mapping.Create(name.c_str(), 4096));
    EXPECT_TRUE(ShmExists("Local." + base));  // not ours to remove

    // Once nobody holds it, it is a stale object of our own user like any
    // other, and a creator makes it new and owner-only.
    close(fd);
    ASSERT_TRUE(mapping.Create(name.c_str(), 4096));
    struct stat status {};
    ASSERT_EQ(stat(path.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0600u);
}

TEST(SharedMappingPosix, ViewCoversOnlyTheSizeAsked) {
    const std::string base = test::TestObjectBase("view");
    SharedMapping mapping;
    ASSERT_TRUE(mapping.Create(("Local\\" + base).c_str(), 16 * 4096));
    const long page = sysconf(_SC_PAGESIZE);
    void* view = mapping.Map(static_cast<std::size_t>(page) + 1);
    ASSERT_NE(view, nullptr);
    const auto start = reinterpret_cast<std::uintptr_t>(view);
    // The kernel may merge neighbouring mappings into one line, but a view of
    // the whole object would reach beyond two pages on a line of its own file.
    std::string maps = test::ReadFile("/proc/self/maps");
    bool found = false;
    std::size_t at = 0;
    while (at < maps.size()) {
        std::size_t end = maps.find('\n', at);
        std::string line = maps.substr(at, end - at);
        at = end == std::string::npos ? maps.size() : end + 1;
        if (line.find("Local." + base) == std::string::npos) continue;
        unsigned long low = 0;
        unsigned long high = 0;
        ASSERT_EQ(std::sscanf(line.c_str(), "%lx-%lx", &low, &high), 2) << line;
        EXPECT_EQ(low, start);
        EXPECT_EQ(high - low, 2u * static_cast<unsigned long>(page));
        found = true;
    }
    EXPECT_TRUE(found) << maps;
}

std::int64_t AllocatedBytes(const std::string& file) {
    struct stat status {};
    return stat(ShmPath(file).c_str(), &status) == 0 ? static_cast<std::int64_t>(status.st_blocks) * 512 : -1;
}

// A new object gets memory for its first page only; Back gives it to the
// bytes asked for and leaves the size alone. A stale object that a creator
// takes over is cleared, and is new to it as well.
TEST(SharedMappingPosix, MemoryComesWithUseAndStaleObjectsStartCleared) {
    constexpr std::size_t kObject = 1 << 20;
    const long page = sysconf(_SC_PAGESIZE);
    const std::string base = test::TestObjectBase("demand");
    SharedMapping mapping;
    ASSERT_TRUE(mapping.Create(("Local\\" + base).c_str(), kObject));
    EXPECT_EQ(AllocatedBytes("Local." + base), page);
    ASSERT_NE(mapping.Map(kObject), nullptr);
    ASSERT_TRUE(mapping.Back(100000, 200000));
    const std::int64_t backed = AllocatedBytes("Local." + base);
    EXPECT_GE(backed, 200000 + page);
    EXPECT_LT(backed, 200000 + 4 * page);
    struct stat status {};
    ASSERT_EQ(stat(ShmPath("Local." + base).c_str(), &status), 0);
    EXPECT_EQ(status.st_size, static_cast<off_t>(kObject));
    mapping.Close();

    TempDir dir;
    ChildProcess creator;
    ASSERT_TRUE(creator.StartRole("mapping_creator", {"Local\\" + base, std::to_string(kObject),
                                                      dir.File("ready"), dir.File("go"), "exit"}));
    ASSERT_TRUE(test::WaitForFileContent(dir.File("ready"), "ready"));
    test::WriteFile(dir.File("go"), "go");
    ASSERT_EQ(creator.Wait(), 0);
    EXPECT_EQ(AllocatedBytes("Local." + base), static_cast<std::int64_t>(kObject));
    SharedMapping next;
    ASSERT_TRUE(next.Create(("Local\\" + base).c_str(), kObject));
    EXPECT_TRUE(next.CreatedFresh());
    EXPECT_EQ(AllocatedBytes("Local." + base), page);
    const auto* bytes = static_cast<const unsigned char*>(next.Map(kObject));
    ASSERT_NE(bytes, nullptr);
    std::size_t nonZero = 0;
    for (std::size_t i = 0; i < kObject; i += 512) nonZero += bytes[i] != 0 ? 1 : 0;
    EXPECT_EQ(nonZero, 0u);
}

struct StaleCase {
    CreatorEnd end;
    bool sweep;  // else the next user opens the name
};

class StaleName : public ::testing::TestWithParam<StaleCase> {};

TEST_P(StaleName, NameOfADeadHolderGoesWhenTheNameIsNextUsedOrSwept) {
    const StaleCase c = GetParam();
    TempDir dir;
    const std::string base = test::TestObjectBase("stale");
    ChildProcess child;
    ASSERT_TRUE(child.StartRole("mapping_creator",
                                {"Local\\" + base, "4096", dir.File("ready"), dir.File("go"),
                                 c.end == CreatorEnd::kExitsWithoutClose ? "exit" : "close"}));
    ASSERT_TRUE(test::WaitForFileContent(dir.File("ready"), "ready"));
    // A live object of the same family must survive the sweep.
    SharedMapping held;
    ASSERT_TRUE(held.Create(("Local\\" + base + "held").c_str(), 4096));

    if (c.end == CreatorEnd::kIsKilled) {
        child.Kill();
    } else {
        test::WriteFile(dir.File("go"), "go");
        ASSERT_EQ(child.Wait(), 0);
    }
    // A holder that closed removed the name itself; a dead one could not.
    EXPECT_EQ(ShmExists("Local." + base), c.end != CreatorEnd::kCloses);

    if (c.sweep) {
        platform::SweepStaleMappings(base.c_str(), platform::EndedLimits{0, 0});
    } else {
        SharedMapping next;
        EXPECT_FALSE(next.Open(("Local\\" + base).c_str()));
    }
    EXPECT_FALSE(ShmExists("Local." + base));
    EXPECT_TRUE(ShmExists("Local." + base + "held"));
}

INSTANTIATE_TEST_SUITE_P(EndAndNextUser, StaleName,
                         ::testing::Values(StaleCase{CreatorEnd::kCloses, false},
                                           StaleCase{CreatorEnd::kExitsWithoutClose, false},
                                           StaleCase{CreatorEnd::kExitsWithoutClose, true},
                                           StaleCase{CreatorEnd::kIsKilled, false},
                                           StaleCase{CreatorEnd::kIsKilled, true}));

// A writer that dies leaves an ended object: readers open it for reading
// only, see what it wrote and never remove it; the next writer of the name
// gets a new object, and the readers keep the old one.
TEST(SharedMappingPosix, TheObjectOfAKilledWriterStaysForReadersUntilAWriterNeedsTheName) {
    TempDir dir;
    const std::string base = test::TestObjectBase("ended");
    const std::string name = "Local\\" + base;
    ChildProcess child;
    ASSERT_TRUE(child.StartRole("mapping_creator",
                                {name, "4096", dir.File("ready"), dir.File("go"), "close"}));
    ASSERT_TRUE(test::WaitForFileContent(dir.File("ready"), "ready"));
    child.Kill();

    for (int pass = 0; pass < 2; ++pass) {
        SharedMapping reader;
        ASSERT_TRUE(reader.OpenForReading(name.c_str(), {})) << pass;
        EXPECT_TRUE(reader.IsEnded());
        EXPECT_TRUE(reader.IsReadOnly());
        const auto* view = static_cast<const unsigned char*>(reader.Map(4096));
        ASSERT_NE(view, nullptr);
        EXPECT_EQ(view[100], test::PatternByte(100, 3));
    }
    // Found ended: marked so, its age counting from then.
    struct stat status {};
    ASSERT_EQ(stat(ShmPath("Local." + base).c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0700u);

    SharedMapping reader;
    ASSERT_TRUE(reader.OpenForReading(name.c_str(), {}));
    const auto* old = static_cast<const unsigned char*>(reader.Map(4096));
    ASSERT_NE(old, nullptr);
    SharedMapping next;
    ASSERT_TRUE(next.Create(name.c_str(), 4096));
    EXPECT_TRUE(next.CreatedFresh());
    const auto* fresh = static_cast<const unsigned char*>(next.Map(4096));
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(fresh[100], 0);
    EXPECT_EQ(old[100], test::PatternByte(100, 3));
    // The new object is live: a reader takes it as such.
    SharedMapping live;
    ASSERT_TRUE(live.OpenForReading(name.c_str(), {}));
    EXPECT_FALSE(live.IsEnded());
}

// On Windows a name lives while any handle does; here a writer that closes
// takes the name along even while readers hold the object, so that no
// closed object is ever taken for an ended one.
TEST(SharedMappingPosix, TheLastWriterRemovesTheNameWhileReadersKeepTheirViews) {
    const std::string base = test::TestObjectBase("lastwriter");
    const std::string name = "Local\\" + base;
    SharedMapping writer;
    ASSERT_TRUE(writer.Create(name.c_str(), 4096));
    auto* bytes = static_cast<unsigned char*>(writer.Map(4096));
    ASSERT_NE(bytes, nullptr);
    bytes[7] = 0x42;
    SharedMapping reader;
    ASSERT_TRUE(reader.OpenForReading(name.c_str(), {}));
    const auto* seen = static_cast<const unsigned char*>(reader.Map(4096));
    ASSERT_NE(seen, nullptr);
    writer.Close();
    EXPECT_FALSE(ShmExists("Local." + base));
    EXPECT_EQ(seen[7], 0x42);
}

// Plants an object that no holder holds, with 64 KiB of memory; foundAgo:
// seconds since it was found ended, or negative for one not found yet.
void PlantEnded(const std::string& file, int foundAgo) {
    int fd = open(ShmPath(file).c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0) << file;
    ASSERT_EQ(ftruncate(fd, 64 * 1024), 0);
    ASSERT_EQ(fallocate(fd, 0, 0, 64 * 1024), 0);
    if (foundAgo >= 0) {
        struct timespec times[2] {};
        clock_gettime(CLOCK_REALTIME, &times[0]);
        times[0].tv_sec -= foundAgo;
        times[1] = times[0];
        ASSERT_EQ(futimens(fd, times), 0);
        ASSERT_EQ(fchmod(fd, 0700), 0);
    }
    close(fd);
}

TEST(SharedMappingPosix, TheSweepKeepsEndedObjectsWithinTheAgeAndThenTheSizeOldestFirst) {
    const std::string base = test::TestObjectBase("sweep");
    struct Planted {
        const char* suffix;
        int foundAgo;
        bool kept;
    };
    // 25 s and 100 KiB: the oldest is past the age; of the other four the
    // two oldest go for the size (64 KiB each), the one a reader holds is
    // not counted, and the one found only now is the youngest.
    const Planted planted[] = {{"a", 30, false}, {"b", 20, false}, {"c", 10, false}, {"d", -1, true},
                               {"held", 40, true}};
    for (const Planted& p : planted) PlantEnded("Local." + base + p.suffix, p.foundAgo);
    SharedMapping reader;
    ASSERT_TRUE(reader.OpenForReading(("Local\\" + base + "held").c_str(), {}));
    ASSERT_TRUE(reader.IsEnded());

    platform::SweepStaleMappings(base.c_str(), platform::EndedLimits{25, 100 * 1024});
    for (const Planted& p : planted) EXPECT_EQ(ShmExists("Local." + base + p.suffix), p.kept) << p.suffix;
    reader.Close();
    // Readers never remove it; the next sweep does, once nobody holds it.
    EXPECT_TRUE(ShmExists("Local." + base + "held"));
    platform::SweepStaleMappings(base.c_str(), platform::EndedLimits{0, 0});
    EXPECT_FALSE(ShmExists("Local." + base + "held"));
    EXPECT_FALSE(ShmExists("Local." + base + "d"));
}

TQLOG_CHILD_ROLE(debug_output_line) {
    platform::DebugOutput(nullptr);
    platform::DebugOutput(args.at(0).c_str());
    return 0;
}

TEST(ConsolePosix, DebugOutputWritesTheLineUnchangedToStandardError) {
    TempDir dir;
    const std::string line = "[INFO  Main] 03-14 15:09:26.535: connected 5\n";
    ChildProcess child;
    ASSERT_TRUE(child.StartRole("debug_output_line", {line}, dir.File("stderr")));
    ASSERT_EQ(child.Wait(), 0);
    EXPECT_EQ(test::ReadFile(dir.File("stderr")), line);
}

}  // namespace
}  // namespace tqlog

#endif

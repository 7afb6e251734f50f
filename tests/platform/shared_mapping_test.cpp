#include "platform/shared_mapping.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/ended_mapping.h"
#include "shared_mapping_fixture.h"
#include "support/child_process.h"
#include "support/test_files.h"

namespace tqlog {
namespace {

using platform::SharedMapping;
using test::ChildProcess;
using test::CreatorEnd;
using test::PatternByte;
using test::TempDir;

constexpr std::size_t kSize = 8192;

bool HasPattern(const void* view, std::size_t size, unsigned char seed) {
    const auto* bytes = static_cast<const unsigned char*>(view);
    for (std::size_t i = 0; i < size; ++i) {
        if (bytes[i] != PatternByte(i, seed)) return false;
    }
    return true;
}

void FillPattern(void* view, std::size_t size, unsigned char seed) {
    auto* bytes = static_cast<unsigned char*>(view);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = PatternByte(i, seed);
}

bool IsAllZero(const void* view, std::size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(view);
    for (std::size_t i = 0; i < size; ++i) {
        if (bytes[i] != 0) return false;
    }
    return true;
}

// args: name, size, ready file, go file. Opens the parent's object, checks
// its bytes, answers with its own, and holds the object until told to go.
TQLOG_CHILD_ROLE(mapping_peer) {
    const std::size_t size = std::strtoul(args.at(1).c_str(), nullptr, 10);
    SharedMapping mapping;
    if (!mapping.Open(args.at(0).c_str())) return 2;
    void* view = mapping.Map(size);
    if (view == nullptr) return 3;
    if (!HasPattern(view, size, 1)) return 4;
    FillPattern(view, size, 2);
    test::WriteFile(args.at(2), "ready");
    if (!test::WaitForFileContent(args.at(3), "go")) return 5;
    mapping.Close();
    return 0;
}

TEST(SharedMapping, AnotherProcessSeesAndChangesTheBytesAndKeepsTheObjectAlive) {
    TempDir dir;
    const std::string name = test::LocalObjectName("peer");
    SharedMapping mapping;
    ASSERT_TRUE(mapping.Create(name.c_str(), kSize));
    void* view = mapping.Map(kSize);
    ASSERT_NE(view, nullptr);
    FillPattern(view, kSize, 1);

    ChildProcess child;
    ASSERT_TRUE(child.StartRole("mapping_peer",
                                {name, std::to_string(kSize), dir.File("ready"), dir.File("go")}));
    ASSERT_TRUE(test::WaitForFileContent(dir.File("ready"), "ready"));
    EXPECT_TRUE(HasPattern(view, kSize, 2));

    // The child still holds the object, so it outlives our handle.
    mapping.Close();
    ASSERT_TRUE(mapping.Open(name.c_str()));
    view = mapping.Map(kSize);
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(HasPattern(view, kSize, 2));
    mapping.Close();

    test::WriteFile(dir.File("go"), "go");
    EXPECT_EQ(child.Wait(), 0);
    // It went with its last holder.
    EXPECT_FALSE(mapping.Open(name.c_str()));
}

TEST(SharedMapping, SmallerObjectGivesNoViewLargerIsMappedToTheSizeAsked) {
    const std::string name = test::LocalObjectName("sizes");
    SharedMapping first;
    ASSERT_TRUE(first.Create(name.c_str(), kSize));
    void* view = first.Map(kSize);
    ASSERT_NE(view, nullptr);
    FillPattern(view, kSize, 7);

    // Create on an existing object opens it at the size it was made with.
    SharedMapping second;
    ASSERT_TRUE(second.Create(name.c_str(), 4 * kSize));
    EXPECT_EQ(second.Map(4 * kSize), nullptr);
    EXPECT_EQ(second.Map(kSize + 1), nullptr);
    void* smaller = second.Map(100);
    ASSERT_NE(smaller, nullptr);
    EXPECT_TRUE(HasPattern(smaller, 100, 7));

    SharedMapping third;
    ASSERT_TRUE(third.Open(name.c_str()));
    void* whole = third.Map(kSize);
    ASSERT_NE(whole, nullptr);
    EXPECT_TRUE(HasPattern(whole, kSize, 7));
}

// Only the Create that made the object tells it reads as zeros unwritten;
// backing covers the bytes of the view and no others.
TEST(SharedMapping, ANewObjectIsFreshAndItsViewCanBeBacked) {
    const std::string name = test::LocalObjectName("fresh");
    SharedMapping first;
    ASSERT_TRUE(first.Create(name.c_str(), kSize));
    EXPECT_TRUE(first.CreatedFresh());
    EXPECT_FALSE(first.Back(0, kSize));  // no view yet
    void* view = first.Map(kSize);
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(IsAllZero(view, kSize));
    EXPECT_TRUE(first.Back(0, kSize));
    EXPECT_TRUE(first.Back(kSize, 0));
    EXPECT_FALSE(first.Back(kSize - 1, 2));
    EXPECT_FALSE(first.Back(kSize + 1, 0));

    SharedMapping second;
    ASSERT_TRUE(second.Create(name.c_str(), kSize));
    EXPECT_FALSE(second.CreatedFresh());
    SharedMapping third;
    ASSERT_TRUE(third.Open(name.c_str()));
    EXPECT_FALSE(third.CreatedFresh());
    first.Close();
    EXPECT_FALSE(first.CreatedFresh());
}

TEST(SharedMapping, BadNamesAndSizesAreRefused) {
    SharedMapping mapping;
    EXPECT_FALSE(mapping.Open(nullptr));
    EXPECT_FALSE(mapping.Create(nullptr, kSize));
    EXPECT_FALSE(mapping.Open(test::LocalObjectName("never").c_str()));
    EXPECT_FALSE(mapping.IsOpen());
    EXPECT_EQ(mapping.Map(kSize), nullptr);
}

// args: name, size, ready file, go file, how to end. Creates the object,
// fills it and waits; the parent then ends it the way the test asks.
TQLOG_CHILD_ROLE(mapping_creator) {
    const std::size_t size = std::strtoul(args.at(1).c_str(), nullptr, 10);
    SharedMapping mapping;
    if (!mapping.Create(args.at(0).c_str(), size)) return 2;
    void* view = mapping.Map(size);
    if (view == nullptr) return 3;
    FillPattern(view, size, 3);
    test::WriteFile(args.at(2), "ready");
    if (!test::WaitForFileContent(args.at(3), "go")) return 5;
    if (args.at(4) == "exit") std::_Exit(0);  // no destructors: the handle is never closed
    mapping.Close();
    return 0;
}

struct LifetimeCase {
    CreatorEnd end;
    bool nextUserCreates;  // else it only opens
};

class CreatorLifetime : public ::testing::TestWithParam<LifetimeCase> {};

TEST_P(CreatorLifetime, ObjectGoesWithItsLastHolderHoweverThatEnds) {
    const LifetimeCase c = GetParam();
    TempDir dir;
    const std::string name = test::LocalObjectName("life");
    ChildProcess child;
    ASSERT_TRUE(child.StartRole("mapping_creator",
                                {name, std::to_string(kSize), dir.File("ready"), dir.File("go"),
                                 c.end == CreatorEnd::kExitsWithoutClose ? "exit" : "close"}));
    ASSERT_TRUE(test::WaitForFileContent(dir.File("ready"), "ready"));
    if (c.end == CreatorEnd::kIsKilled) {
        child.Kill();
    } else {
        test::WriteFile(dir.File("go"), "go");
        ASSERT_EQ(child.Wait(), 0);
    }

    SharedMapping next;
    if (!c.nextUserCreates) {
        EXPECT_FALSE(next.Open(name.c_str()));
        return;
    }
    // A new object, whatever the dead holder left behind.
    ASSERT_TRUE(next.Create(name.c_str(), kSize));
    void* view = next.Map(kSize);
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(IsAllZero(view, kSize));
}

INSTANTIATE_TEST_SUITE_P(
    EndAndNextUser, CreatorLifetime,
    ::testing::Values(LifetimeCase{CreatorEnd::kCloses, false},
                      LifetimeCase{CreatorEnd::kCloses, true},
                      LifetimeCase{CreatorEnd::kExitsWithoutClose, false},
                      LifetimeCase{CreatorEnd::kExitsWithoutClose, true},
                      LifetimeCase{CreatorEnd::kIsKilled, false},
                      LifetimeCase{CreatorEnd::kIsKilled, true}));

// Threads create, use and close one name over and over while a sweeper runs,
// so new objects, last holders and stale checks overlap all the time. Each
// object gets an id from its first user; every holder must see the same id
// as every other holder at the same moment, and the id must not change while
// it holds the object: no holder may be split off onto another object, and
// no object may be cleared under a holder.
TEST(SharedMapping, StressConcurrentHoldersShareOneObjectAndNeverSeeItCleared) {
    constexpr int kThreads = 6;
    constexpr int kRounds = 2000;
    const std::string name = test::LocalObjectName("stress");
    std::mutex registryLock;
    std::map<std::uint64_t, int> liveHoldersById;
    std::atomic<std::uint64_t> nextId{1};
    std::atomic<int> failures{0};
    std::atomic<bool> stop{false};

    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < kRounds; ++round) {
                SharedMapping mapping;
                if (!mapping.Create(name.c_str(), 4096)) {
                    failures.fetch_add(1);
                    continue;
                }
                auto* id = static_cast<std::uint64_t*>(mapping.Map(4096));
                if (id == nullptr) {
                    failures.fetch_add(1);
                    continue;
                }
                std::uint64_t mine = nextId.fetch_add(1);
                std::uint64_t expected = 0;
                if (!__atomic_compare_exchange_n(id, &expected, mine, false, __ATOMIC_ACQ_REL,
                                                 __ATOMIC_ACQUIRE)) {
                    mine = expected;
                }
                {
                    std::lock_guard<std::mutex> hold(registryLock);
                    if (!liveHoldersById.empty() && liveHoldersById.count(mine) == 0) {
                        failures.fetch_add(1);
                    }
                    ++liveHoldersById[mine];
                }
                // Holding times that vary let the holder count fall to zero
                // often, so that last holders close while others open.
                if (round % 4 == t % 4) std::this_thread::sleep_for(std::chrono::microseconds(20));
                if (__atomic_load_n(id, __ATOMIC_ACQUIRE) != mine) failures.fetch_add(1);
                {
                    std::lock_guard<std::mutex> hold(registryLock);
                    if (--liveHoldersById[mine] == 0) liveHoldersById.erase(mine);
                }
                mapping.Close();
            }
        });
    }
    std::thread sweeper([&] {
        // Limits of nothing: every object that nobody holds goes at once.
        const platform::EndedLimits none{0, 0};
        while (!stop.load()) platform::SweepStaleMappings(test::TestObjectBase("stress").c_str(), none);
    });
    // Readers take objects that are being made or have just lost their last
    // writer for ended ones and hold them, so creators meet writerless
    // objects that they must replace without splitting each other off. (An
    // object being made may not have its size yet: no view of it then.)
    std::vector<std::thread> readers;
    for (int r = 0; r < 2; ++r) {
        readers.emplace_back([&] {
            while (!stop.load()) {
                SharedMapping reader;
                if (reader.OpenForReading(name.c_str(), {})) reader.Map(4096);
            }
        });
    }
    for (auto& thread : threads) thread.join();
    stop.store(true);
    sweeper.join();
    for (auto& thread : readers) thread.join();
    EXPECT_EQ(failures.load(), 0);
    SharedMapping after;
    EXPECT_FALSE(after.Open(name.c_str()));
}

}  // namespace
}  // namespace tqlog

// The ring sink through the manager: the bytes of the ring, read through the
// shared mapping, in this process and from a host process.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/manager.h"
#include "shm/layout.h"
#include "reader/reader.h"
#include "shm/ring_raw_reader.h"
#include "shm/shared_mem_region.h"
#include "sinks/sink_fixtures.h"
#include "support/child_process.h"
#include "support/test_files.h"
#include "util/process_id.h"
#include "util/shared_access.h"

namespace tqlog {
namespace {

using test::RingWalk;
using test::TempDir;
using test::TestClock;
using test::WalkRing;

const std::int64_t kStart = test::LocalSeconds(2026, 3, 14, 15, 9, 26);
constexpr std::int32_t kOneMbRing = (1 << 20) - kHeaderSize;

unsigned char* RingOf(SHMLOGHEAD* control) {
    return reinterpret_cast<unsigned char*>(control) + kHeaderSize;
}

// Host: args are the configuration, a file to create once the records are
// in the ring, and a file whose appearance lets the host end.
TQLOG_CHILD_ROLE(ring_host) {
    if (args.size() != 3) return 2;
    TestClock clock(kStart, 0);
    SetConfigPathForTesting(args[0]);
    ITQLOGManager* manager = getTQLogInst();
    if (manager == nullptr) return 3;
    TestClock::Set(kStart + 1, 500000);
    manager->Log(0, 2, "f", 1, "hello\r\n");
    manager->Log(0, 2, "f", 1, "%s", "");         // empty: left out
    manager->Log(0, 300, "f", 1, "high");         // level 44: kept as FATAL
    manager->Log(0, 2, "f", 1, "a%cb", 0);        // text ends at the NUL
    TestClock::Set(kStart + 3 * 86400, 250999);
    manager->Log(0, 3, "f", 1, "later");
    test::WriteFile(args[1], "ready");
    for (int i = 0; i < 600 && !test::FileExists(args[2]); ++i) test::SleepMs(100);
    return 0;
}

TEST(RingSink, HostRecordsReadThroughTheMappingByteForByte) {
    TempDir dir;
    std::string ini = test::WriteConfig(dir.File("TQLogConf.ini"), 0, false, "",
                                        "buffer_max_size = 1\n");
    test::ChildProcess host;
    ASSERT_TRUE(host.StartRole("ring_host", {ini, dir.File("ready"), dir.File("done")}));
    ASSERT_TRUE(test::WaitForFileContent(dir.File("ready"), "ready"));

    std::string name = std::string(kRegionBaseName) + FormatProcessId(static_cast<std::int32_t>(host.Pid()));
    CSharedMemRegion region(2, name.c_str(), 1 << 20, nullptr);
    auto* control = static_cast<SHMLOGHEAD*>(region.GetData());
    ASSERT_NE(control, nullptr);
    EXPECT_EQ(control->magic, SHMLOGHEAD_MAGIC);
    EXPECT_EQ(control->ringSize, kOneMbRing);
    const std::int64_t startTime = control->startTime;  // a copy: the field is not 8-aligned
    EXPECT_EQ(startTime, kStart);
    const unsigned char* ring = RingOf(control);

    const unsigned char hello[] = {0x07, 0x00, 0x02, 0xDC, 0x05, 0x00, 0x00, 0x68,
                                   0x65, 0x6C, 0x6C, 0x6F, 0x0D, 0x0A, 0x00};
    EXPECT_EQ(std::memcmp(ring, hello, sizeof(hello)), 0);
    const unsigned char high[] = {0x04, 0x00, 0x05, 0xDC, 0x05, 0x00, 0x00, 'h', 'i', 'g', 'h', 0x00};
    EXPECT_EQ(std::memcmp(ring + 15, high, sizeof(high)), 0);
    const unsigned char a[] = {0x01, 0x00, 0x02, 0xDC, 0x05, 0x00, 0x00, 'a', 0x00};
    EXPECT_EQ(std::memcmp(ring + 27, a, sizeof(a)), 0);
    // 3 days and 250.999 ms after the start time.
    const std::uint32_t later = 259200250u;
    const unsigned char laterBytes[] = {0x05, 0x00, 0x03,
                                        static_cast<unsigned char>(later & 0xFF),
                                        static_cast<unsigned char>((later >> 8) & 0xFF),
                                        static_cast<unsigned char>((later >> 16) & 0xFF),
                                        static_cast<unsigned char>(later >> 24),
                                        'l', 'a', 't', 'e', 'r', 0x00, 0x00};
    EXPECT_EQ(std::memcmp(ring + 36, laterBytes, sizeof(laterBytes)), 0);
    EXPECT_EQ(control->writePos, 49);
    EXPECT_EQ(control->oldestPos, 0);

    RingWalk walk = WalkRing(ring, kOneMbRing, control->oldestPos);
    EXPECT_FALSE(walk.damaged);
    EXPECT_EQ(walk.records.size(), 4u);
    EXPECT_EQ(walk.end, 49);

    test::WriteFile(dir.File("done"), "done");
    EXPECT_EQ(host.Wait(), 0);
}

class RingManager : public ::testing::Test {
protected:
    void Start(bool async, int megabytes) {
        std::string extra = "buffer_max_size = " + std::to_string(megabytes) + "\n";
        std::string ini = test::WriteConfig(dir_.File("TQLogConf.ini"), 0, async, "", extra);
        manager_ = std::make_unique<CTQLOGManagerImp>(ini);
        manager_->InitAppender();
        control_ = manager_->ControlBlock();
        ASSERT_NE(control_, nullptr);
        ASSERT_EQ(manager_->AsyncMode(), async);
        ringSize_ = (megabytes << 20) - kHeaderSize;
    }
    RingWalk FromOldest() const { return WalkRing(RingOf(control_), ringSize_, control_->oldestPos); }

    TempDir dir_;
    TestClock clock_{kStart, 0};
    std::unique_ptr<CTQLOGManagerImp> manager_;
    SHMLOGHEAD* control_ = nullptr;
    std::int32_t ringSize_ = 0;
};

// The kept records are whole, end at the write position and are the newest
// ones, in order, whatever the lap.
TEST_F(RingManager, FirstWrapAndSecondLap) {
    Start(false, 1);
    int written = 0;
    auto logUntilWrap = [&] {
        std::int32_t previous = control_->writePos;
        for (;;) {
            std::string padding(static_cast<std::size_t>(written % 97), '.');
            manager_->Log(0, 2, "f", 1, "record %06d %s", written, padding.c_str());
            ++written;
            if (control_->writePos < previous) return;
            previous = control_->writePos;
        }
    };
    auto checkKept = [&](const char* when) {
        RingWalk walk = FromOldest();
        ASSERT_FALSE(walk.damaged) << when;
        EXPECT_EQ(walk.end, control_->writePos) << when;
        ASSERT_FALSE(walk.records.empty()) << when;
        int first = written - static_cast<int>(walk.records.size());
        for (std::size_t k = 0; k < walk.records.size(); ++k) {
            int number = -1;
            ASSERT_EQ(std::sscanf(walk.records[k].text.c_str(), "record %d", &number), 1);
            ASSERT_EQ(number, first + static_cast<int>(k)) << when;
        }
    };

    logUntilWrap();
    EXPECT_EQ(control_->writePos, 0);
    EXPECT_GT(control_->oldestPos, kRingWrapMargin);
    EXPECT_EQ(RingOf(control_)[0], 0);
    checkKept("at the first wrap");
    for (int i = 0; i < 1000; ++i) manager_->Log(0, 2, "f", 1, "record %06d second lap", written++);
    EXPECT_GT(control_->oldestPos, control_->writePos + kRingWrapMargin);
    checkKept("in the second lap");
    logUntilWrap();
    checkKept("at the second wrap");
    logUntilWrap();
    checkKept("at the third wrap");
}

TEST_F(RingManager, RecordTimesRelativeToTheStartTime) {
    Start(false, 1);
    struct Case {
        std::int64_t seconds;
        std::int32_t micros;
        std::uint32_t timeMs;
    } cases[] = {
        {0, 0, 0},
        {1, 500000, 1500},
        {3 * 86400, 999999, 259200999u},
        {50 * 86400, 0, 25032704u},          // 4320000000 modulo 2^32
        // A clock set back before the start: the start time, not 49.7 days on.
        {-2, 0, 0},
        {-1, 999999, 0},
        {-7200, 0, 0},
        {2, 1000, 2001},                     // and forward again
    };
    for (const Case& c : cases) {
        TestClock::Set(kStart + c.seconds, c.micros);
        manager_->Log(0, 2, "f", 1, "t");
    }
    RingWalk walk = FromOldest();
    ASSERT_EQ(walk.records.size(), sizeof(cases) / sizeof(cases[0]));
    for (std::size_t i = 0; i < walk.records.size(); ++i) {
        EXPECT_EQ(walk.records[i].timeMs, cases[i].timeMs) << i;
    }
}

// Another process may overwrite the positions and sizes in the control
// block at any time: the writer goes on from its own positions and
// publishes them again.
TEST_F(RingManager, OverwrittenPositionsDoNotMoveTheWriter) {
    Start(false, 1);
    for (int i = 0; i < 10; ++i) manager_->Log(0, 2, "f", 1, "before %d", i);
    std::int32_t w = control_->writePos;
    control_->writePos = 0x7FFFFF00;
    control_->oldestPos = -1000;
    control_->headerSize = 0x40000000;
    control_->ringSize = 0x7FFFFFFF;
    manager_->Log(0, 2, "f", 1, "after");
    EXPECT_EQ(std::memcmp(RingOf(control_) + w, "\x05\x00\x02", 3), 0);
    EXPECT_EQ(std::memcmp(RingOf(control_) + w + 7, "after", 6), 0);
    EXPECT_EQ(control_->writePos, w + 13);
    EXPECT_EQ(control_->oldestPos, 0);
    control_->headerSize = kHeaderSize;
    control_->ringSize = ringSize_;
    RingWalk walk = FromOldest();
    EXPECT_FALSE(walk.damaged);
    EXPECT_EQ(walk.records.size(), 11u);
}

struct StressCase {
    bool async;
    int megabytes;
};

class RingStress : public RingManager, public ::testing::WithParamInterface<StressCase> {};

// Eight producers: in a ring that keeps everything every record arrives; in
// one that wraps many times the kept records are whole and each thread's
// are in its order.
TEST_P(RingStress, ManyThreadsKeepWholeRecordsInThreadOrder) {
    const StressCase param = GetParam();
    Start(param.async, param.megabytes);
    const int threads = 8;
    const int perThread = param.async ? 100000 : 20000;
    // A reader of this process follows the ring while it is written: every
    // record it returns is whole and in its thread's order, none comes
    // twice, and the records it returned and those it counted as skipped
    // make up all that were written.
    CTQLOGReaderImp follower;
    ASSERT_TRUE(follower.Attach(0));
    follower.Rewind();
    std::atomic<bool> writing{true};
    std::vector<int> seen(threads, -1);
    std::uint64_t returned = 0;
    std::uint64_t bad = 0;
    std::thread reader([&] {
        for (bool last = false;;) {
            TQLogRecord record;
            int result = follower.ReadRecord(&record);
            if (result == 0) {
                if (last) break;
                last = !writing.load();
                std::this_thread::yield();
                continue;
            }
            if (result < 0) {
                ++bad;
                follower.Rewind();
                continue;
            }
            int t = -1;
            int n = -1;
            int used = 0;
            std::string text(record.text, record.length);
            if (std::sscanf(text.c_str(), "t%d n%d%n", &t, &n, &used) != 2 ||
                static_cast<std::size_t>(used) != text.size() || t < 0 || t >= threads || n <= seen[t]) {
                ++bad;
                continue;
            }
            seen[t] = n;
            ++returned;
        }
    });
    std::vector<std::thread> producers;
    for (int t = 0; t < threads; ++t) {
        producers.emplace_back([this, t, perThread] {
            for (int i = 0; i < perThread; ++i) manager_->Log(0, 2, "f", 1, "t%d n%d", t, i);
        });
    }
    for (std::thread& producer : producers) producer.join();
    manager_->Shutdown();
    writing.store(false);
    reader.join();
    EXPECT_EQ(bad, 0u);
    EXPECT_EQ(returned + follower.Skipped(), static_cast<std::uint64_t>(threads) * perThread);
    if (param.megabytes == 20) {
        // Nothing was dropped, so the reader saw every record.
        EXPECT_EQ(follower.Skipped(), 0u);
        for (int t = 0; t < threads; ++t) EXPECT_EQ(seen[t], perThread - 1) << t;
    }

    RingWalk walk = FromOldest();
    ASSERT_FALSE(walk.damaged);
    EXPECT_EQ(walk.end, control_->writePos);
    std::vector<int> last(threads, -1);
    for (const test::RawRecord& record : walk.records) {
        int t = -1;
        int n = -1;
        ASSERT_EQ(std::sscanf(record.text.c_str(), "t%d n%d", &t, &n), 2) << record.text;
        ASSERT_TRUE(t >= 0 && t < threads);
        ASSERT_GT(n, last[t]) << "thread " << t;
        last[t] = n;
    }
    if (param.megabytes == 20) {
        // Nothing dropped, and every record was written before Shutdown
        // returned.
        EXPECT_EQ(walk.records.size(), static_cast<std::size_t>(threads) * perThread);
        for (int t = 0; t < threads; ++t) EXPECT_EQ(last[t], perThread - 1) << t;
    } else {
        EXPECT_LT(walk.records.size(), static_cast<std::size_t>(threads) * perThread);
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, RingStress,
                         ::testing::Values(StressCase{true, 20}, StressCase{true, 1},
                                           StressCase{false, 1}),
                         [](const ::testing::TestParamInfo<StressCase>& p) {
                             return std::string(p.param.async ? "Async" : "Sync") +
                                    std::to_string(p.param.megabytes) + "Mb";
                         });

}  // namespace
}  // namespace tqlog

// A reader that follows a ring while the real writer fills it, judged record
// by record (numbered_records.h).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "core/manager.h"
#include "reader/fake_region.h"
#include "reader/reader.h"
#include "ring/numbered_records.h"
#include "ring/ring_cursor.h"
#include "shm/existing_region.h"
#include "support/child_process.h"
#include "support/test_files.h"
#include "util/process_id.h"
#include "util/shared_access.h"

namespace tqlog {
namespace {

using test::FakeRegion;
using test::RecordLevel;
using test::RecordText;
using test::SequenceJudge;

// Reads one record through the structured form or as a text line: 1 a
// record, 0 the end of the data, -1 a damaged record.
int ReadOne(CTQLOGReaderImp& reader, bool asLine, std::string* text, unsigned* level) {
    if (!asLine) {
        TQLogRecord record;
        int result = reader.ReadRecord(&record);
        if (result == 1) {
            *text = std::string(record.text, record.length);
            *level = record.level;
        }
        return result;
    }
    char line[1024] = {};
    if (!reader.ReadLine(line, 1023)) return -1;
    if (line[0] == 0) return 0;
    std::string whole(line);
    static const char* const kNames[] = {"TRACE", "DEBUG", "INFO ", "WARN ", "ERROR", "FATAL"};
    *level = 6;
    for (unsigned i = 0; i < 6; ++i) {
        if (whole.compare(1, 5, kNames[i]) == 0) *level = i;
    }
    std::size_t cut = whole.find("] ");
    *text = cut == std::string::npos ? std::string() : whole.substr(cut + 2);
    return 1;
}

enum class Via { kCursor, kRecords, kLines };

// The follower of a case: the ring module's cursor on a view of its own, or
// a reader with its records or its lines.
class Follower {
public:
    Follower(FakeRegion& region, Via via) : via_(via) {
        if (via_ != Via::kCursor) {
            ok_ = reader_.Attach(region.Pid());
            return;
        }
        ok_ = view_.Open(region.ObjectName(), kHeaderSize + region.MappedRing(), {});
        if (!ok_) return;
        auto* block = static_cast<SHMLOGHEAD*>(view_.Data());
        cursor_.Start(block, reinterpret_cast<const unsigned char*>(block) + kHeaderSize,
                      region.MappedRing(), &view_);
    }
    bool Ok() const { return ok_; }
    void Rewind() {
        if (via_ == Via::kCursor) {
            cursor_.Rewind();
        } else {
            reader_.Rewind();
        }
    }
    unsigned Skipped() const { return via_ == Via::kCursor ? cursor_.Skipped() : reader_.Skipped(); }
    // As ReadOne.
    int Read(std::string* text, unsigned* level) {
        if (via_ != Via::kCursor) return ReadOne(reader_, via_ == Via::kLines, text, level);
        RingRecordCopy record;
        switch (cursor_.Next(&record)) {
        case RingRead::kEnd:
            return 0;
        case RingRead::kDamaged:
            return -1;
        case RingRead::kRecord:
            break;
        }
        *text = std::string(record.text, record.length);
        *level = record.level;
        return 1;
    }

private:
    Via via_;
    bool ok_ = false;
    ExistingRegion view_;
    RingCursor cursor_;
    CTQLOGReaderImp reader_;
};

const char* ViaName(Via via) {
    switch (via) {
    case Via::kCursor:
        return "Cursor";
    case Via::kRecords:
        return "Records";
    case Via::kLines:
        break;
    }
    return "Lines";
}

struct FollowCase {
    std::int32_t ringSize;
    Via via;
    // Whether the reader falls a lap behind now and then; without, it
    // follows the writer's head, where a record that wraps hands it over to
    // offset 0.
    bool fallBehind;
    std::uint32_t total;
};

class FollowStress : public ::testing::TestWithParam<FollowCase> {};

// The writer runs in a thread of this process on a region in real shared
// memory. Every few hundred records the reader waits until the writer has
// gone more than a lap ahead, so laps are certain, not left to timing.
TEST_P(FollowStress, EveryGapIsCountedAndNoRecordIsReturnedTwiceOrTorn) {
    const FollowCase param = GetParam();
    FakeRegion region(param.ringSize);
    ASSERT_TRUE(region.Ok());
    region.AddModule("Main");
    Follower follower(region, param.via);
    ASSERT_TRUE(follower.Ok());
    follower.Rewind();

    const std::uint32_t total = param.total;
    // A lap in records, counted with the shortest record.
    const std::uint32_t lap = static_cast<std::uint32_t>(param.ringSize / kRingRecordOverhead) + 1;
    std::atomic<std::uint32_t> written{0};
    std::thread writer([&] {
        for (std::uint32_t n = 0; n < total; ++n) {
            std::string text = RecordText(n);
            region.Writer().Append(static_cast<std::uint8_t>(text.size()), 0, RecordLevel(n), n,
                                   text.data());
            written.store(n + 1, std::memory_order_release);
        }
    });

    SequenceJudge judge;
    std::uint64_t damaged = 0;
    for (std::uint64_t reads = 0;;) {
        std::string text;
        unsigned level = 0;
        int result = follower.Read(&text, &level);
        if (result < 0) {
            ++damaged;
            follower.Rewind();
            continue;
        }
        if (result == 0) {
            if (written.load(std::memory_order_acquire) == total) {
                // The writer has finished: one more read, and the end is final.
                if (follower.Read(&text, &level) == 0) break;
                judge.See(text, level, follower.Skipped());
                continue;
            }
            std::this_thread::yield();
            continue;
        }
        judge.See(text, level, follower.Skipped());
        if (++reads % 500 == 0 && param.fallBehind) {
            const std::uint32_t target = judge.Next() + lap;
            while (written.load(std::memory_order_acquire) < std::min(target, total)) {
                std::this_thread::yield();
            }
        }
    }
    writer.join();

    EXPECT_EQ(damaged, 0u);
    EXPECT_EQ(judge.Torn(), 0u);
    EXPECT_EQ(judge.Unaccounted(), 0u);
    EXPECT_EQ(judge.Next(), total);
    EXPECT_EQ(judge.Returned() + judge.Skipped(), total);
    if (param.fallBehind) {
        EXPECT_GT(judge.Skipped(), 0u);
    }
    EXPECT_EQ(follower.Skipped(), judge.Skipped());
}

INSTANTIATE_TEST_SUITE_P(Rings, FollowStress,
                         ::testing::Values(FollowCase{kMinRingSize, Via::kRecords, true, 200000},
                                           FollowCase{4096, Via::kLines, true, 200000},
                                           FollowCase{(1 << 20) - kHeaderSize, Via::kRecords, true, 400000},
                                           FollowCase{(1 << 20) - kHeaderSize, Via::kLines, true, 400000},
                                           FollowCase{kMinRingSize, Via::kRecords, false, 1000000},
                                           FollowCase{4096, Via::kCursor, true, 200000},
                                           FollowCase{kMinRingSize, Via::kCursor, false, 400000}),
                         [](const ::testing::TestParamInfo<FollowCase>& p) {
                             return "Ring" + std::to_string(p.param.ringSize) + ViaName(p.param.via) +
                                    (p.param.fallBehind ? "Lapped" : "AtTheHead");
                         });

// args: ini, go file, done file, count. A host on a 1 MB ring that logs
// count numbered records as fast as it can once the reader is attached.
TQLOG_CHILD_ROLE(numbered_host) {
    SetConfigPathForTesting(args.at(0));
    ITQLOGManager* log = getTQLogInst();
    CHILD_CHECK(log != nullptr);
    test::WriteFile(args.at(1) + ".up", "up\n");
    for (int i = 0; i < 6000 && !test::FileExists(args.at(1)); ++i) test::SleepMs(10);
    const std::uint32_t count = static_cast<std::uint32_t>(std::strtoul(args.at(3).c_str(), nullptr, 10));
    for (std::uint32_t n = 0; n < count; ++n) {
        std::string text = RecordText(n);
        log->Log(0, RecordLevel(n), "", 0, "%s", text.c_str());
    }
    log->Shutdown();
    test::WriteFile(args.at(2), "done\n");
    return 0;
}

// The same judgement across processes: a host writes through the manager's
// ring sink, and this process follows its region.
TEST(FollowStressAcrossProcesses, AHostsRecordsAreSeenOnceInOrderWithEveryGapCounted) {
    test::TempDir dir;
    std::string ini = dir.File("TQLogConf.ini");
    test::WriteFile(ini, "[global]\ndefault_appender=0\nasyncmode=1\ndefault_loglevel=0\n[appender]\nbuffer_max_size=1\n");
    const std::uint32_t total = 300000;
    test::ChildProcess host;
    ASSERT_TRUE(host.StartRole("numbered_host",
                               {ini, dir.File("go"), dir.File("done"), std::to_string(total)}));
    ASSERT_TRUE(test::WaitForFileContent(dir.File("go.up"), "up\n"));
    CTQLOGReaderImp reader;
    ASSERT_TRUE(reader.Attach(static_cast<int>(host.Pid())));
    reader.Rewind();
    // A view of the host's control block, to see how far its writer is.
    std::string name = std::string(kRegionBaseName) + FormatProcessId(static_cast<std::int32_t>(host.Pid()));
    CSharedMemRegion view(2, name.c_str(), kHeaderSize, nullptr);
    auto* control = static_cast<SHMLOGHEAD*>(view.GetData());
    ASSERT_NE(control, nullptr);
    test::WriteFile(dir.File("go"), "go\n");

    SequenceJudge judge;
    std::uint64_t damaged = 0;
    for (int idle = 0; idle < 100000;) {
        std::string text;
        unsigned level = 0;
        int result = ReadOne(reader, judge.Returned() % 2 == 1, &text, &level);
        if (result < 0) {
            ++damaged;
            reader.Rewind();
            continue;
        }
        if (result == 0) {
            if (test::FileExists(dir.File("done"))) {
                // Every record is written: one more read, and the end is final.
                if (ReadOne(reader, false, &text, &level) == 0) break;
                judge.See(text, level, reader.Skipped());
                continue;
            }
            test::SleepMs(1);
            ++idle;
            continue;
        }
        judge.See(text, level, reader.Skipped());
        if (judge.Returned() % 20000 == 0) {
            // Fall behind on purpose: wait until the host has dropped the
            // record at the cursor, or has finished.
            for (int i = 0; i < 20000 && !test::FileExists(dir.File("done")) &&
                            LoadSharedAcquire(DropSequenceOf(control)) / 2 <= judge.Next();
                 ++i) {
                test::SleepMs(1);
            }
        }
    }
    EXPECT_EQ(host.Wait(), 0);
    EXPECT_EQ(damaged, 0u);
    EXPECT_EQ(judge.Torn(), 0u);
    EXPECT_EQ(judge.Unaccounted(), 0u);
    EXPECT_EQ(judge.Next(), total);
    EXPECT_EQ(judge.Returned() + judge.Skipped(), total);
    EXPECT_GT(judge.Skipped(), 0u);
}

}  // namespace
}  // namespace tqlog

// Reader handles: readers of their own beside the process's one, each
// attached to its own region, used through ITQLOGReader and the ...Of forms
// of the structured reads.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/manager.h"
#include "fake_region.h"
#include "reader_handle.h"
#include "reader/reader.h"
#include "ring/numbered_records.h"
#include "support/child_process.h"
#include "support/test_files.h"

namespace tqlog {
namespace {

using test::FakeRegion;

using test::Handle;

// The text of the next record of the reader, "" at the end of the data,
// "<damaged>" for a damaged one; the module name goes to *module.
std::string NextText(ITQLOGReader* reader, std::string* module = nullptr) {
    TQLogRecord record;
    int result = getTQLOGReaderRecordOf(reader, &record);
    if (result < 0) return "<damaged>";
    if (result == 0) return "";
    if (module != nullptr) *module = record.moduleName;
    return std::string(record.text, record.length);
}

TEST(ReaderHandles, EachHandleHasItsOwnRegionCursorAndCountsBesideTheSingleton) {
    FakeRegion alpha(4096, 0);
    FakeRegion beta(8192, 1);
    ASSERT_TRUE(alpha.Ok() && beta.Ok());
    alpha.AddModule("Alpha");
    beta.AddModule("Beta");
    for (const char* text : {"a0", "a1", "a2"}) alpha.Append(text);
    for (const char* text : {"b0", "b1"}) beta.Append(text);

    ITQLOGReader* singleton = getTQLOGReader();
    ASSERT_NE(singleton, nullptr);
    Handle first(getTQLOGReaderNew());
    Handle second(getTQLOGReaderNew());
    ASSERT_TRUE(first && second);
    EXPECT_NE(first.get(), second.get());
    EXPECT_NE(first.get(), singleton);
    EXPECT_EQ(getTQLOGReader(), singleton);

    // A new handle is not attached.
    TQLogRegionInfo info{};
    EXPECT_EQ(getTQLOGReaderInfoOf(first.get(), &info), -1);
    EXPECT_EQ(first->GetRingSize(), 0);

    ASSERT_TRUE(singleton->Attach(alpha.Pid()));
    ASSERT_TRUE(first->Attach(alpha.Pid()));
    ASSERT_TRUE(second->Attach(beta.Pid()));
    ASSERT_EQ(getTQLOGReaderInfoOf(second.get(), &info), 0);
    EXPECT_EQ(info.ringSize, 8192);
    ASSERT_EQ(getTQLOGReaderInfoOf(first.get(), &info), 0);
    EXPECT_EQ(info.ringSize, 4096);
    ASSERT_EQ(getTQLOGReaderInfo(&info), 0);
    EXPECT_EQ(info.ringSize, 4096);
    EXPECT_EQ(second->GetModuleId("Beta"), 0);
    EXPECT_EQ(first->GetModuleId("Beta"), TQLOG_NO_MODULE);

    // Read in turns: every cursor goes its own way, the singleton's included.
    singleton->Rewind();
    first->Rewind();
    second->Rewind();
    std::string module;
    EXPECT_EQ(NextText(first.get(), &module), "a0");
    EXPECT_EQ(module, "Alpha");
    EXPECT_EQ(NextText(second.get(), &module), "b0");
    EXPECT_EQ(module, "Beta");
    EXPECT_EQ(NextText(singleton), "a0");
    EXPECT_EQ(NextText(first.get()), "a1");
    EXPECT_EQ(NextText(second.get()), "b1");
    EXPECT_EQ(NextText(second.get()), "");
    char line[64] = {};
    ASSERT_TRUE(singleton->ReadLine(line, sizeof(line) - 1));
    EXPECT_NE(std::strstr(line, "] a1"), nullptr) << line;
    EXPECT_EQ(NextText(first.get()), "a2");
    EXPECT_EQ(NextText(first.get()), "");

    // A change through one handle reaches its own region only.
    EXPECT_TRUE(second->SetModuleLevel(0, TQLOG_LEVEL_FATAL));
    EXPECT_EQ(beta.Block()->modules[0].level, TQLOG_LEVEL_FATAL);
    EXPECT_EQ(alpha.Block()->modules[0].level, 2);

    // Lapped while they stood still. The records appended now are numbered
    // from 0 in their text and 3 in the writer's count (after a0 to a2), so
    // a reader that stood in front of record r and goes on at the oldest
    // one kept, n, has passed over n + 3 - r records.
    for (std::uint32_t n = 0; n < 200; ++n) alpha.Append(test::RecordText(n));
    EXPECT_EQ(getTQLOGReaderSkippedOf(first.get()), 0u);
    const std::string oldest = NextText(first.get());
    const unsigned long number = std::strtoul(oldest.c_str(), nullptr, 10);
    ASSERT_EQ(oldest, test::RecordText(static_cast<std::uint32_t>(number)));
    ASSERT_GT(number, 0u);
    EXPECT_EQ(getTQLOGReaderSkippedOf(first.get()), number);
    EXPECT_EQ(getTQLOGReaderSkipped(), 0u);
    EXPECT_EQ(NextText(singleton), oldest);
    EXPECT_EQ(getTQLOGReaderSkipped(), number + 1);
    EXPECT_EQ(getTQLOGReaderSkippedOf(singleton), number + 1);
    EXPECT_EQ(getTQLOGReaderSkippedOf(second.get()), 0u);

    // Releasing ignores the singleton and null; a released handle takes
    // nothing from the others.
    releaseTQLOGReader(singleton);
    releaseTQLOGReader(nullptr);
    first.reset();
    EXPECT_EQ(getTQLOGReader(), singleton);
    EXPECT_EQ(singleton->GetRingSize(), 4096);
    EXPECT_EQ(NextText(singleton), test::RecordText(static_cast<std::uint32_t>(number + 1)));
    EXPECT_EQ(second->GetModuleLevel(0), TQLOG_LEVEL_FATAL);
    EXPECT_EQ(NextText(second.get()), "");
}

TEST(ReaderHandles, ANullReaderIsRefused) {
    TQLogRecord record;
    TQLogRegionInfo info;
    EXPECT_EQ(getTQLOGReaderRecordOf(nullptr, &record), -1);
    EXPECT_EQ(getTQLOGReaderInfoOf(nullptr, &info), -1);
    EXPECT_EQ(getTQLOGReaderSkippedOf(nullptr), 0u);
}

const char kRingConfig[] = "[global]\ndefault_appender=0\nasyncmode=1\n[appender]\nbuffer_max_size=1\n";

// args: ini, module name, count, done file, quit file. Logs count records
// "<module>:<n>" under its module, then waits for the quit file.
TQLOG_CHILD_ROLE(named_host) {
    SetConfigPathForTesting(args.at(0));
    ITQLOGManager* log = getTQLogInst();
    CHILD_CHECK(log != nullptr);
    unsigned char module = log->RegisterModule(args.at(1).c_str(), 0, 0);
    CHILD_CHECK(module == 1);
    const int count = std::atoi(args.at(2).c_str());
    for (int n = 0; n < count; ++n) log->Log(module, TQLOG_LEVEL_INFO, "", 0, "%s:%d", args.at(1).c_str(), n);
    log->Shutdown();
    test::WriteFile(args.at(3), "done\n");
    for (int i = 0; i < 6000 && !test::FileExists(args.at(4)); ++i) test::SleepMs(10);
    return 0;
}

// Real hosts, one handle each, read in turns from one thread.
TEST(ReaderHandles, OneProcessFollowsSeveralHostsWithAHandleEach) {
    constexpr int kHosts = 3;
    constexpr int kCount = 400;
    test::TempDir dir;
    const std::string ini = dir.File("TQLogConf.ini");
    test::WriteFile(ini, kRingConfig);
    test::ChildProcess hosts[kHosts];
    for (int k = 0; k < kHosts; ++k) {
        const std::string tag = std::to_string(k);
        ASSERT_TRUE(hosts[k].StartRole("named_host", {ini, "host" + tag, std::to_string(kCount),
                                                      dir.File("done" + tag), dir.File("quit")}));
    }
    std::vector<Handle> handles;
    for (int k = 0; k < kHosts; ++k) {
        ASSERT_TRUE(test::WaitForFileContent(dir.File("done" + std::to_string(k)), "done\n"));
        handles.emplace_back(getTQLOGReaderNew());
        ASSERT_TRUE(handles.back());
        ASSERT_TRUE(handles.back()->Attach(static_cast<int>(hosts[k].Pid())));
        handles.back()->Rewind();
    }
    for (int n = 0; n < kCount; ++n) {
        for (int k = 0; k < kHosts; ++k) {
            const std::string name = "host" + std::to_string(k);
            std::string module;
            ASSERT_EQ(NextText(handles[k].get(), &module), name + ":" + std::to_string(n));
            ASSERT_EQ(module, name);
        }
    }
    for (int k = 0; k < kHosts; ++k) {
        EXPECT_EQ(NextText(handles[k].get()), "");
        EXPECT_EQ(getTQLOGReaderSkippedOf(handles[k].get()), 0u);
    }
    test::WriteFile(dir.File("quit"), "quit\n");
    for (test::ChildProcess& host : hosts) EXPECT_EQ(host.Wait(), 0);
}

// Several threads, each with its own handle on its own region while that
// region's writer fills it: no lock between them, and each sees exactly the
// records of its own ring (under ThreadSanitizer, also no race).
TEST(ReaderHandles, ThreadsWithAHandleEachFollowTheirOwnRingsWithoutALock) {
    constexpr int kRings = 4;
    constexpr std::uint32_t kTotal = 60000;
    std::vector<std::unique_ptr<FakeRegion>> regions;
    for (int k = 0; k < kRings; ++k) {
        regions.emplace_back(new FakeRegion(4096, k));
        ASSERT_TRUE(regions.back()->Ok());
        regions.back()->AddModule(("ring" + std::to_string(k)).c_str());
    }
    struct Seen {
        test::SequenceJudge judge;
        std::uint64_t damaged = 0;
        std::uint64_t wrongModule = 0;
        unsigned skipped = 0;
        bool attached = false;
    };
    Seen seen[kRings];
    std::atomic<std::uint32_t> written[kRings];
    // Set once the ring's reader stands at its start, or has given up: the
    // writer starts then, so that every record is one the reader returns or
    // counts as skipped.
    std::atomic<bool> placed[kRings];
    std::vector<std::thread> threads;
    for (int k = 0; k < kRings; ++k) {
        written[k].store(0);
        placed[k].store(false);
        threads.emplace_back([&, k] {
            FakeRegion& region = *regions[k];
            while (!placed[k].load(std::memory_order_acquire)) std::this_thread::yield();
            for (std::uint32_t n = 0; n < kTotal; ++n) {
                const std::string text = test::RecordText(n);
                region.Writer().Append(static_cast<std::uint8_t>(text.size()), 0, test::RecordLevel(n), n,
                                       text.data());
                written[k].store(n + 1, std::memory_order_release);
            }
        });
        threads.emplace_back([&, k] {
            Seen& mine = seen[k];
            Handle reader(getTQLOGReaderNew());
            mine.attached = reader && reader->Attach(regions[k]->Pid());
            if (mine.attached) reader->Rewind();
            placed[k].store(true, std::memory_order_release);
            if (!mine.attached) return;
            const std::string name = "ring" + std::to_string(k);
            for (std::uint64_t reads = 0;;) {
                TQLogRecord record;
                const bool finished = written[k].load(std::memory_order_acquire) == kTotal;
                int result = getTQLOGReaderRecordOf(reader.get(), &record);
                if (result < 0) {
                    ++mine.damaged;
                    reader->Rewind();
                    continue;
                }
                if (result == 0) {
                    // At the end after the writer had finished: final.
                    if (finished) break;
                    std::this_thread::yield();
                    continue;
                }
                if (name != record.moduleName) ++mine.wrongModule;
                mine.judge.See(std::string(record.text, record.length), record.level,
                               getTQLOGReaderSkippedOf(reader.get()));
                if (++reads % 300 == 0) {
                    // Fall a lap behind now and then, so the rings lap their readers.
                    const std::uint32_t target = std::min(mine.judge.Next() + 600u, kTotal);
                    while (written[k].load(std::memory_order_acquire) < target) std::this_thread::yield();
                }
            }
            mine.skipped = getTQLOGReaderSkippedOf(reader.get());
        });
    }
    for (std::thread& thread : threads) thread.join();

    for (int k = 0; k < kRings; ++k) {
        SCOPED_TRACE("ring " + std::to_string(k));
        const Seen& mine = seen[k];
        ASSERT_TRUE(mine.attached);
        EXPECT_EQ(mine.damaged, 0u);
        EXPECT_EQ(mine.wrongModule, 0u);
        EXPECT_EQ(mine.judge.Torn(), 0u);
        EXPECT_EQ(mine.judge.Unaccounted(), 0u);
        EXPECT_EQ(mine.judge.Next(), kTotal);
        EXPECT_EQ(mine.judge.Returned() + mine.judge.Skipped(), kTotal);
        EXPECT_GT(mine.judge.Skipped(), 0u);
        EXPECT_EQ(mine.skipped, mine.judge.Skipped());
    }
}

}  // namespace
}  // namespace tqlog

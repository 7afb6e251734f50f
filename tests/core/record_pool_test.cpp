// The record pool on its own and with the queue, as the log call and the
// writer use them.
#include "core/record_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "sync/lockfree_queue.h"

namespace tqlog {
namespace {

constexpr std::size_t kBatch = RecordPool::kBatchBlocks;
constexpr std::size_t kCap = static_cast<std::size_t>(RecordPool::kSlots) * RecordPool::kBatchBlocks;

// Empties the shared slots and this thread's cache (earlier tests of the
// same process may have filled them), freeing the blocks.
void EmptyPool() {
    while (RecordPool::SharedBlocksForTesting() + RecordPool::CachedBlocksForTesting() > 0) {
        delete RecordPool::Acquire();
    }
}

std::vector<RecordBlock*> NewBlocks(std::size_t count) {
    std::vector<RecordBlock*> blocks;
    for (std::size_t i = 0; i < count; ++i) blocks.push_back(new RecordBlock);
    return blocks;
}

// The writer's returns reach another thread, and what that thread still
// holds when it ends comes back.
TEST(RecordPool, ReturnedBlocksServeOtherThreadsAndComeBackWhenTheyEnd) {
    EmptyPool();
    std::vector<RecordBlock*> returned = NewBlocks(2 * kBatch);
    {
        RecordPool::Returns returns;
        for (RecordBlock* block : returned) returns.Add(block);
    }
    ASSERT_EQ(RecordPool::SharedBlocksForTesting(), 2 * kBatch);

    RecordBlock* taken = nullptr;
    std::size_t cachedThere = 0;
    std::thread([&] {
        taken = RecordPool::Acquire();
        cachedThere = RecordPool::CachedBlocksForTesting();
    }).join();

    std::set<RecordBlock*> known(returned.begin(), returned.end());
    EXPECT_EQ(known.count(taken), 1u);
    EXPECT_EQ(cachedThere, kBatch - 1);                                // one exchange took a batch
    EXPECT_EQ(RecordPool::SharedBlocksForTesting(), 2 * kBatch - 1);  // the rest came back
    delete taken;
    EmptyPool();
}

// After a backlog the pool keeps a fixed amount; the heap gets the rest back
// (under AddressSanitizer a block neither kept nor freed is a leak).
TEST(RecordPool, KeepsABoundedAmountAndFreesTheRest) {
    EmptyPool();
    {
        RecordPool::Returns returns;
        for (RecordBlock* block : NewBlocks(10 * kCap + 5)) returns.Add(block);
    }
    EXPECT_EQ(RecordPool::SharedBlocksForTesting(), kCap);
    // An empty pool falls back to the heap.
    EmptyPool();
    RecordBlock* block = RecordPool::Acquire();
    EXPECT_NE(block, nullptr);
    delete block;
}

// Producers take blocks from the pool and queue records in them; the
// consumer reads them and the queue hands the blocks back to the pool, which
// serves them to the producers again. The consumer must see every record
// exactly once and each producer's in order, and with a bounded backlog the
// records travel in a bounded set of blocks.
TEST(RecordPool, RecordsTravelThroughQueueAndPoolIntactAcrossThreads) {
    constexpr int kProducers = 8;
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__) || defined(_WIN32)
    constexpr int kRecordsEach = 20000;
#else
    constexpr int kRecordsEach = 200000;
#endif
    // Producers stay at most this far ahead of the consumer. Blocks then live
    // only in flight (each producer may hold one more, the queue keeps the
    // one taken last), in the producers' caches and in the consumer's
    // returns; while they fit in the pool none is freed, and a new block is
    // made only when none of them is free. So that is all the blocks there
    // ever are.
    constexpr long kMaxInFlight = 256;
    constexpr std::size_t kMaxBlocks = kMaxInFlight + 2 * kProducers + 1 + (kProducers + 1) * kBatch;
    static_assert(kMaxBlocks < kCap, "the blocks must fit in the pool");
    EmptyPool();
    CTQLockFreeQueue<RecordBlock> queue;
    std::atomic<long> consumed{0};
    std::atomic<long> pushed{0};
    std::atomic<int> started{0};
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back([&, p] {
            started.fetch_add(1);
            while (started.load() < kProducers) {
            }
            for (int i = 0; i < kRecordsEach; ++i) {
                while (pushed.load() - consumed.load() > kMaxInFlight) std::this_thread::yield();
                RecordBlock* block = RecordPool::Acquire();
                ASSERT_NE(block, nullptr);
                block->data.moduleId = static_cast<std::uint8_t>(p);
                block->data.timeSec = i;
                block->data.length = ~i;
                pushed.fetch_add(1);
                queue.Push(block);
            }
        });
    }

    std::vector<int> next(kProducers, 0);
    std::set<const RecordBlock*> blocks;
    bool intact = true;
    {
        RecordPool::Returns returns;
        const long total = static_cast<long>(kProducers) * kRecordsEach;
        while (consumed.load() < total) {
            RecordBlock* block = queue.Pop(100, returns);
            if (block == nullptr) continue;
            const TQLogData& record = block->data;
            if (record.moduleId >= kProducers || record.timeSec != next[record.moduleId] ||
                record.length != ~record.timeSec) {
                intact = false;
                break;
            }
            ++next[record.moduleId];
            blocks.insert(block);
            consumed.fetch_add(1);
        }
        for (auto& producer : producers) producer.join();
        EXPECT_EQ(queue.PopWaiting(returns), nullptr);
    }

    EXPECT_TRUE(intact);
    for (int p = 0; p < kProducers; ++p) EXPECT_EQ(next[p], kRecordsEach) << "producer " << p;
    EXPECT_LE(blocks.size(), kMaxBlocks);
    EmptyPool();
}

}  // namespace
}  // namespace tqlog

#include "sync/lockfree_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace tqlog {
namespace {

struct Item {
    int producer;
    int sequence;
};

TEST(LockFreeQueue, PopsInPushOrderAndWorksAgainAfterEmptying) {
    CTQLockFreeQueue<Item> queue;
    Item a{0, 1}, b{0, 2}, c{0, 3};
    EXPECT_EQ(queue.Pop(100), nullptr);
    ASSERT_EQ(queue.Push(&a), 0);
    ASSERT_EQ(queue.Push(&b), 0);
    ASSERT_EQ(queue.Push(&c), 0);
    EXPECT_EQ(queue.Pop(1), &a);
    EXPECT_EQ(queue.Pop(100), &b);
    EXPECT_EQ(queue.Pop(100), &c);
    EXPECT_EQ(queue.Pop(100), nullptr);
    ASSERT_EQ(queue.Push(&a), 0);
    EXPECT_EQ(queue.Pop(100), &a);
    EXPECT_EQ(queue.Pop(100), nullptr);
}

// Producers push while the one consumer pops: every record comes out exactly
// once and each producer's records in that producer's order. Under the
// sanitizers this also proves the node release: a node freed while a
// producer still touches it is a use after free.
TEST(LockFreeQueue, ManyProducersOneConsumerKeepEveryRecordInProducerOrder) {
    constexpr int kProducers = 8;
#if defined(__SANITIZE_THREAD__)
    constexpr int kPerProducer = 20000;
#else
    constexpr int kPerProducer = 100000;
#endif
    CTQLockFreeQueue<Item> queue;
    std::vector<std::vector<Item>> items(kProducers, std::vector<Item>(kPerProducer));
    std::atomic<int> started{0};
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back([&, p] {
            started.fetch_add(1);
            while (started.load() < kProducers) {
            }
            for (int i = 0; i < kPerProducer; ++i) {
                items[p][i] = Item{p, i};
                while (queue.Push(&items[p][i]) != 0) {
                }
            }
        });
    }

    std::vector<int> next(kProducers, 0);
    long total = 0;
    bool inOrder = true;
    while (total < static_cast<long>(kProducers) * kPerProducer) {
        Item* item = queue.Pop(100);
        if (item == nullptr) continue;
        if (item->sequence != next[item->producer]) inOrder = false;
        next[item->producer] = item->sequence + 1;
        ++total;
    }
    for (auto& producer : producers) producer.join();

    EXPECT_TRUE(inOrder);
    EXPECT_EQ(queue.Pop(100), nullptr);
    for (int p = 0; p < kProducers; ++p) EXPECT_EQ(next[p], kPerProducer) << "producer " << p;
}

}  // namespace
}  // namespace tqlog

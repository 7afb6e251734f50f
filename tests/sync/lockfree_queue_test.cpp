#include "sync/lockfree_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace tqlog {

// Stops a push between its exchange and its link.
class LockFreeQueueTestPeer {
public:
    template <class T>
    static QueueLink* BeginPush(CTQLockFreeQueue<T>& queue, T* item) {
        return queue.TakeBack(item);
    }
    template <class T>
    static void FinishPush(CTQLockFreeQueue<T>&, QueueLink* previous, T* item) {
        CTQLockFreeQueue<T>::LinkBehind(previous, item);
    }
};

namespace {

struct Item : QueueLink {
    int producer = 0;
    int sequence = 0;
};

using Queue = CTQLockFreeQueue<Item>;
using Result = Queue::PopResult;

// What the queue has given back, in order.
struct Retired {
    std::vector<Item*> items;
    void Add(Item* item) { items.push_back(item); }
};

TEST(LockFreeQueue, PopsInPushOrderAndRetiresEachItemOnceItIsDone) {
    Queue queue;
    Retired retired;
    Item a, b, c;
    EXPECT_EQ(queue.Pop(100, retired), nullptr);
    queue.Push(&a);
    queue.Push(&b);
    queue.Push(&c);
    EXPECT_EQ(queue.Pop(1, retired), &a);
    EXPECT_TRUE(retired.items.empty());  // the next push would link to a
    EXPECT_EQ(queue.Pop(100, retired), &b);
    EXPECT_EQ(queue.Pop(100, retired), &c);
    EXPECT_EQ(queue.Pop(100, retired), nullptr);
    // Running empty gives back the item taken last as well.
    EXPECT_EQ(retired.items, (std::vector<Item*>{&a, &b, &c}));

    queue.Push(&a);
    EXPECT_EQ(queue.PopWaiting(retired), &a);
    EXPECT_EQ(queue.PopWaiting(retired), nullptr);
    EXPECT_EQ(retired.items.size(), 4u);
    EXPECT_EQ(retired.items.back(), &a);
}

// A producer stopped between its two steps: the items in front of it come
// out, the queue reports a push in progress rather than empty, keeps the item
// the stopped push will link to, and the rest follows once it is linked.
TEST(LockFreeQueue, HalfDonePushDelaysOnlyTheItemsBehindIt) {
    Queue queue;
    Retired retired;
    Item a, b, c;
    Item* item = nullptr;
    Item* done = nullptr;

    // Cut at the very start, then cut behind a.
    QueueLink* previous = LockFreeQueueTestPeer::BeginPush(queue, &a);
    EXPECT_EQ(queue.TryPop(&item, &done), Result::kPushInProgress);
    LockFreeQueueTestPeer::FinishPush(queue, previous, &a);
    previous = LockFreeQueueTestPeer::BeginPush(queue, &b);
    queue.Push(&c);

    EXPECT_EQ(queue.TryPop(&item, &done), Result::kItem);
    EXPECT_EQ(item, &a);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(queue.TryPop(&item, &done), Result::kPushInProgress);
        EXPECT_EQ(done, nullptr);  // b's push still writes into a
    }
    EXPECT_EQ(queue.Pop(10, retired), nullptr);

    std::thread finisher([&] { LockFreeQueueTestPeer::FinishPush(queue, previous, &b); });
    EXPECT_EQ(queue.PopWaiting(retired), &b);
    finisher.join();
    EXPECT_EQ(queue.PopWaiting(retired), &c);
    EXPECT_EQ(queue.PopWaiting(retired), nullptr);
    EXPECT_EQ(retired.items, (std::vector<Item*>{&a, &b, &c}));
}

// Producers push while the one consumer pops, and reuse each item once the
// queue has retired it: every item comes out exactly once, each producer's in
// its order. This also proves the retirement: an item handed back while a
// producer still links to it would lose or repeat items once it is reused.
TEST(LockFreeQueue, ManyProducersOneConsumerSeeEveryItemOnceInProducerOrder) {
    constexpr int kProducers = 8;
    constexpr int kItemsEach = 64;  // each producer's items, reused
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
    constexpr int kPushesEach = 30000;
#else
    constexpr int kPushesEach = 200000;
#endif
    Queue queue;
    std::vector<std::vector<Item>> items;
    // Retired items go back to their producer through a lock-free stack of
    // indices per producer (only the consumer pushes, only the owner takes
    // all at once).
    struct Free {
        std::atomic<int> top{-1};
        std::vector<std::atomic<int>> next;
        explicit Free(int n) : next(n) {}
    };
    std::vector<std::unique_ptr<Free>> free;
    for (int p = 0; p < kProducers; ++p) {
        items.emplace_back(kItemsEach);
        free.push_back(std::make_unique<Free>(kItemsEach));
        for (int i = 0; i < kItemsEach; ++i) items[p][i].producer = p;
    }
    struct ToOwner {
        std::vector<std::vector<Item>>* items;
        std::vector<std::unique_ptr<Free>>* free;
        void Add(Item* item) {
            Free& stack = *(*free)[item->producer];
            int index = static_cast<int>(item - (*items)[item->producer].data());
            int top = stack.top.load();
            do {
                stack.next[index].store(top, std::memory_order_relaxed);
            } while (!stack.top.compare_exchange_weak(top, index, std::memory_order_release));
        }
    } toOwner{&items, &free};

    std::atomic<int> started{0};
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back([&, p] {
            started.fetch_add(1);
            while (started.load() < kProducers) {
            }
            int unused = 0;  // items never queued yet
            int own = -1;    // items taken back from the stack
            for (int sequence = 0; sequence < kPushesEach; ++sequence) {
                int index;
                for (;;) {
                    if (unused < kItemsEach) {
                        index = unused++;
                        break;
                    }
                    if (own < 0) own = free[p]->top.exchange(-1, std::memory_order_acquire);
                    if (own >= 0) {
                        index = own;
                        own = free[p]->next[own].load(std::memory_order_relaxed);
                        break;
                    }
                    std::this_thread::yield();
                }
                items[p][index].sequence = sequence;
                queue.Push(&items[p][index]);
            }
        });
    }

    std::vector<int> next(kProducers, 0);
    long total = 0;
    bool inOrder = true;
    while (total < static_cast<long>(kProducers) * kPushesEach) {
        Item* item = queue.Pop(100, toOwner);
        if (item == nullptr) continue;
        if (item->sequence != next[item->producer]) inOrder = false;
        next[item->producer] = item->sequence + 1;
        ++total;
    }
    for (auto& producer : producers) producer.join();

    EXPECT_TRUE(inOrder);
    EXPECT_EQ(queue.PopWaiting(toOwner), nullptr);
    for (int p = 0; p < kProducers; ++p) EXPECT_EQ(next[p], kPushesEach) << "producer " << p;
}

}  // namespace
}  // namespace tqlog

// The asynchronous path's own machinery, without formatting or a sink:
// a producer takes a record block, fills a short text and queues it; one
// consumer takes the records and hands the blocks back. Prints the producer's
// cost per record with one thread (p50, p99), the throughput with 1, 2, 4 and
// 8 producers, and the memory of a queued backlog and after it has drained.
//
//   tqlog_queue_bench [records]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>
#include <vector>

#include "core/record_pool.h"
#include "sync/lockfree_queue.h"

namespace {

using Clock = std::chrono::steady_clock;
using tqlog::RecordBlock;
using tqlog::RecordPool;

// The records one consumer takes until stop is set and the queue is empty.
class Consumer {
public:
    explicit Consumer(tqlog::CTQLockFreeQueue<RecordBlock>& queue) : queue_(queue) {
        thread_ = std::thread([this] { Run(); });
    }
    ~Consumer() {
        stop_.store(true);
        thread_.join();
    }
    void Pause(bool paused) { paused_.store(paused); }
    long Taken() const { return taken_.load(); }

private:
    void Run() {
        RecordPool::Returns returns;
        for (;;) {
            bool stopping = stop_.load();
            if (paused_.load()) {
                std::this_thread::yield();
                continue;
            }
            RecordBlock* block = queue_.Pop(100, returns);
            if (block == nullptr) {
                if (stopping) return;
                std::this_thread::yield();
                continue;
            }
            sink_ += static_cast<unsigned>(block->data.length);
            taken_.fetch_add(1, std::memory_order_relaxed);
        }
    }

    tqlog::CTQLockFreeQueue<RecordBlock>& queue_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> paused_{false};
    std::atomic<long> taken_{0};
    unsigned sink_ = 0;
    std::thread thread_;
};

inline void Produce(tqlog::CTQLockFreeQueue<RecordBlock>& queue, int i) {
    RecordBlock* block = RecordPool::Acquire();
    if (block == nullptr) std::abort();
    static const char kText[] = "connected 12345 to the upstream";
    std::memcpy(block->data.text, kText, sizeof(kText));
    block->data.length = static_cast<std::int32_t>(sizeof(kText) - 1);
    block->data.timeSec = i;
    queue.Push(block);
}

long ResidentKb() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * 4;
}

void WaitUntilTaken(const Consumer& consumer, long count) {
    while (consumer.Taken() < count) std::this_thread::yield();
}

}  // namespace

int main(int argc, char** argv) {
    const int records = argc > 1 ? std::atoi(argv[1]) : 2000000;
    tqlog::CTQLockFreeQueue<RecordBlock> queue;
    Consumer consumer(queue);
    long expected = 0;

    // One producer, each call timed.
    {
        std::vector<std::int64_t> ns(static_cast<std::size_t>(records / 4));
        for (std::size_t i = 0; i < ns.size(); ++i) {
            auto start = Clock::now();
            Produce(queue, static_cast<int>(i));
            ns[i] = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
        }
        expected += static_cast<long>(ns.size());
        WaitUntilTaken(consumer, expected);
        std::sort(ns.begin(), ns.end());
        std::printf("1 producer: p50 %lld ns, p99 %lld ns per record (clock included)\n",
                    static_cast<long long>(ns[ns.size() / 2]),
                    static_cast<long long>(ns[ns.size() * 99 / 100]));
    }

    for (int threads : {1, 2, 4, 8}) {
        const int each = records / threads;
        auto start = Clock::now();
        std::vector<std::thread> producers;
        for (int t = 0; t < threads; ++t) {
            producers.emplace_back([&] {
                for (int i = 0; i < each; ++i) Produce(queue, i);
            });
        }
        for (auto& producer : producers) producer.join();
        double pushing = std::chrono::duration<double>(Clock::now() - start).count();
        expected += static_cast<long>(each) * threads;
        WaitUntilTaken(consumer, expected);
        double taking = std::chrono::duration<double>(Clock::now() - start).count();
        const double total = static_cast<double>(each) * threads / 1e6;
        std::printf("%d producers: %.2f M records/s pushed, %.2f M/s until all were taken\n",
                    threads, total / pushing, total / taking);
    }

    // A backlog: the consumer pauses while 1.5 M records queue up.
    {
        const int backlog = 1500000;
        long before = ResidentKb();
        consumer.Pause(true);
        for (int i = 0; i < backlog; ++i) Produce(queue, i);
        long peak = ResidentKb();
        consumer.Pause(false);
        expected += backlog;
        WaitUntilTaken(consumer, expected);
        long after = ResidentKb();
        std::printf("backlog of %d: %.0f bytes per record; resident %ld kB before, %ld kB at the "
                    "peak, %ld kB after the drain\n",
                    backlog, static_cast<double>(peak - before) * 1024.0 / backlog, before, peak,
                    after);
    }
    return 0;
}

// A record's time (GetTimeOfDay) against the system clock read around it,
// from several threads, busy and with pauses longer than the clock's window.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "util/time_value.h"

namespace tqlog {
namespace {

constexpr std::uint64_t kMillisecond = 10000;  // ticks

TEST(RecordClock, StaysWithinOneMillisecondOfTheSystemClock) {
    RecordProperty("cycle_counter", platform::CycleCounterKeepsSystemTime() ? "yes" : "no");
    std::atomic<int> outside{0};
    std::atomic<std::uint64_t> reads{0};
    auto run = [&](int seed) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(400);
        for (int i = 0; std::chrono::steady_clock::now() < end; ++i) {
            if ((i + seed) % 50000 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(60));
            const std::uint64_t before = platform::SystemTimeTicks();
            TimeValue value = {0, 0};
            ASSERT_EQ(GetTimeOfDay(&value), 0);
            const std::uint64_t after = platform::SystemTimeTicks();
            const std::uint64_t read = kTicksTo1970 + static_cast<std::uint64_t>(value.tv_sec) * 10000000u +
                                       static_cast<std::uint64_t>(value.tv_usec) * 10u;
            // The pair holds whole microseconds: the read may lie up to 10
            // ticks below the clock.
            if (read + kMillisecond + 10 < before || read > after + kMillisecond) {
                if (outside.fetch_add(1) < 5) {
                    ADD_FAILURE() << "read " << read << " outside [" << before << ", " << after << "]";
                }
            }
            reads.fetch_add(1, std::memory_order_relaxed);
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) threads.emplace_back(run, t * 12345);
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(outside.load(), 0);
    EXPECT_GT(reads.load(), 1000u);
}

}  // namespace
}  // namespace tqlog

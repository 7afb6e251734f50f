// The calibrated clock over a simulated counter and clock: 300 cycles per
// 100-ns tick, the counter advancing a little at each read.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "util/calibrated_clock.h"

namespace tqlog {
namespace {

constexpr std::uint64_t kCyclesPerTick = 300;
constexpr std::uint64_t kStartTicks = 133000000000000000ull;  // 2022

std::uint64_t g_cycles = 0;
std::uint64_t g_perRead = 0;     // cycles that pass at each counter read
std::int64_t g_stepTicks = 0;    // how far the clock was set off the counter
std::uint64_t g_clockReads = 0;

std::uint64_t FakeCycles() { return g_cycles += g_perRead; }
std::uint64_t TrueTicks() { return kStartTicks + g_cycles / kCyclesPerTick; }
std::uint64_t FakeTicks() {
    ++g_clockReads;
    return TrueTicks() + static_cast<std::uint64_t>(g_stepTicks);
}

class SimulatedClock : public ::testing::Test {
protected:
    void SetUp() override {
        g_cycles = 1000000;
        g_perRead = 30;
        g_stepTicks = 0;
        g_clockReads = 0;
    }
    // Lets ticks pass, then reads the clock once.
    std::uint64_t After(std::uint64_t ticks) {
        g_cycles += ticks * kCyclesPerTick;
        return clock_.Now(&anchor_);
    }
    std::int64_t Error(std::uint64_t read) const {
        return static_cast<std::int64_t>(read - TrueTicks()) - g_stepTicks;
    }

    CalibratedClock clock_{&FakeCycles, &FakeTicks};
    CalibratedClock::Anchor anchor_ = {};
};

// The rate comes from two agreeing measurements; the clock is then read
// once per window, and the time in between stays within a microsecond.
TEST_F(SimulatedClock, CalibratesThenReadsTheClockOncePerWindow) {
    for (int i = 0; i < 3; ++i) After(CalibratedClock::kBaselineTicks);
    ASSERT_NE(clock_.Rate(), 0u);
    g_clockReads = 0;
    std::int64_t worst = 0;
    for (int i = 0; i < 1000; ++i) worst = std::max(worst, std::abs(Error(After(10000))));  // 1 s
    EXPECT_LE(worst, 10);  // 1 us
    EXPECT_GE(g_clockReads, 1000u / 50);
    EXPECT_LE(g_clockReads, 1000u / 50 + 2);
}

// A step of the clock shows within one window, and the rate stays what it
// was, also when the step falls inside a measurement.
TEST_F(SimulatedClock, ClockStepShowsWithinOneWindow) {
    for (int i = 0; i < 3; ++i) After(CalibratedClock::kBaselineTicks);
    const std::uint64_t rate = clock_.Rate();
    ASSERT_NE(rate, 0u);
    for (std::int64_t step : {std::int64_t{50000000}, std::int64_t{-30000}, std::int64_t{70}}) {
        g_stepTicks += step;
        std::uint64_t waited = 0;
        while (Error(After(1000)) != 0 && waited < 2 * CalibratedClock::kWindowTicks) waited += 1000;
        EXPECT_LE(waited, CalibratedClock::kWindowTicks) << step;
        std::int64_t worst = 0;
        for (int i = 0; i < 200; ++i) worst = std::max(worst, std::abs(Error(After(1000))));
        EXPECT_LE(worst, 10) << step;
        EXPECT_LE(clock_.Rate() > rate ? clock_.Rate() - rate : rate - clock_.Rate(), rate >> 12) << step;
    }
}

// A read of the clock that took long (the thread was preempted between the
// counter reads) neither anchors nor measures; the clock is read again.
TEST_F(SimulatedClock, SlowClockReadAnchorsNothing) {
    g_perRead = 1000000;  // 3.3 ms between the counter reads
    for (int i = 0; i < 10; ++i) {
        std::uint64_t read = After(CalibratedClock::kBaselineTicks);
        EXPECT_LE(std::abs(Error(read)), 4000);  // the clock's own value, taken mid-read
    }
    EXPECT_EQ(clock_.Rate(), 0u);
    g_perRead = 30;
    for (int i = 0; i < 3; ++i) After(CalibratedClock::kBaselineTicks);
    EXPECT_NE(clock_.Rate(), 0u);
}

}  // namespace
}  // namespace tqlog

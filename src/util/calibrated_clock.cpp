#include "util/calibrated_clock.h"

#include "platform/clock.h"

namespace tqlog {

namespace {

// Two measurements of the rate agree within 2^-12 (244 ppm): the clock's
// 100-ns steps over a 10 ms baseline stay well inside it, and a step of the
// clock during a measurement that stays inside it moves a time read 50 ms
// later by at most about 12 us.
constexpr unsigned kAgreementShift = 12;

bool Agree(std::uint64_t a, std::uint64_t b) {
    std::uint64_t difference = a > b ? a - b : b - a;
    return difference <= (a >> kAgreementShift);
}

}  // namespace

std::uint64_t CalibratedClock::Reanchor(Anchor* anchor) {
    // The clock between two counter reads: their middle stands for the
    // moment of the clock's read. A read that took long (the thread was
    // preempted) anchors nothing and measures nothing.
    const std::uint64_t before = cycles_();
    const std::uint64_t ticks = ticks_();
    const std::uint64_t after = cycles_();
    const std::uint64_t rate = rate_.load(std::memory_order_relaxed);
    anchor->window = 0;
    if (ticks == 0) return 0;
    // Up to 10 us between the counter reads (100 ticks); before the rate is
    // known, 50000 cycles (17 us at 3 GHz).
    const std::uint64_t slack = rate != 0 ? (100ull << 32) / rate : 50000;
    if (after - before > slack) return ticks;
    const std::uint64_t cycles = before + (after - before) / 2;

    const std::uint64_t spanTicks = ticks - anchor->baselineTicks;
    const std::uint64_t spanCycles = cycles - anchor->baselineCycles;
    if (anchor->baselineTicks == 0 || ticks < anchor->baselineTicks || spanTicks >= (1ull << 31) ||
        cycles <= anchor->baselineCycles) {
        // No baseline, a clock stepped back, or one too long to scale.
        anchor->baselineTicks = ticks;
        anchor->baselineCycles = cycles;
        anchor->lastRate = 0;
    } else if (spanTicks >= kBaselineTicks) {
        std::uint64_t measured = (spanTicks << 32) / spanCycles;
        if (anchor->lastRate != 0 && Agree(measured, anchor->lastRate)) {
            rate_.store(measured, std::memory_order_relaxed);
        }
        anchor->lastRate = measured;
        anchor->baselineTicks = ticks;
        anchor->baselineCycles = cycles;
    }

    const std::uint64_t known = rate_.load(std::memory_order_relaxed);
    anchor->cycles = cycles;
    anchor->ticks = ticks;
    anchor->rate = known;
    if (known != 0) anchor->window = (kWindowTicks << 32) / known;
    return ticks;
}

std::uint64_t FastSystemTimeTicks() {
    static const bool cycles = platform::CycleCounterKeepsSystemTime();
    if (!cycles) return platform::SystemTimeTicks();
    static CalibratedClock clock(&platform::CycleCounter, &platform::SystemTimeTicks);
    static thread_local CalibratedClock::Anchor anchor = {};
    return clock.NowAt(&anchor, platform::ReadCycleCounter());
}

}  // namespace tqlog

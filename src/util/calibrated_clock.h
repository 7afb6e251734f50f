// The system clock read from the CPU's cycle counter between readings of the
// clock itself, where the kernel keeps time by that counter.
#ifndef TQLOG_UTIL_CALIBRATED_CLOCK_H
#define TQLOG_UTIL_CALIBRATED_CLOCK_H

#include <atomic>
#include <cstdint>

namespace tqlog {

// 100-ns ticks since 1601 (as platform::SystemTimeTicks) for one clock and
// one cycle counter. Each reading thread keeps an Anchor: the clock and the
// counter read together. Until the counter's rate is known, and whenever an
// anchor is older than kWindowTicks, Now reads the clock and anchors anew;
// in between it extrapolates from the anchor by the counter. So a step of
// the clock shows within kWindowTicks, and between steps the time stays
// within a few microseconds of the clock. The rate is taken from two
// consecutive measurements over at least kBaselineTicks that agree, so a
// step during one measurement does not spoil it.
class CalibratedClock {
public:
    using Source = std::uint64_t (*)();

    static constexpr std::uint64_t kWindowTicks = 50ull * 10000;    // 50 ms
    static constexpr std::uint64_t kBaselineTicks = 10ull * 10000;  // 10 ms

    // What one thread keeps; zero-initialised.
    struct Anchor {
        std::uint64_t cycles;
        std::uint64_t ticks;
        std::uint64_t window;  // cycles within which the anchor is used; 0: none
        std::uint64_t rate;    // ticks per cycle, times 2^32
        std::uint64_t baselineCycles;
        std::uint64_t baselineTicks;
        std::uint64_t lastRate;  // the thread's last measurement
    };

    CalibratedClock(Source cycles, Source ticks) : cycles_(cycles), ticks_(ticks) {}

    // The clock now. The anchor is the calling thread's own; any thread.
    std::uint64_t Now(Anchor* anchor) { return NowAt(anchor, cycles_()); }
    // The same with the cycle counter read by the caller, from the source
    // this clock was made with (inline where it is read at every record).
    std::uint64_t NowAt(Anchor* anchor, std::uint64_t cycles) {
        std::uint64_t elapsed = cycles - anchor->cycles;
        if (elapsed < anchor->window) return anchor->ticks + ((elapsed * anchor->rate) >> 32);
        return Reanchor(anchor);
    }

    // Ticks per cycle times 2^32, 0 until measured.
    std::uint64_t Rate() const { return rate_.load(std::memory_order_relaxed); }

private:
    std::uint64_t Reanchor(Anchor* anchor);

    Source cycles_;
    Source ticks_;
    std::atomic<std::uint64_t> rate_{0};
};

// The system clock as 100-ns ticks since 1601: a CalibratedClock over the
// cycle counter where platform::CycleCounterKeepsSystemTime(), else
// platform::SystemTimeTicks(). Any thread.
std::uint64_t FastSystemTimeTicks();

}  // namespace tqlog

#endif

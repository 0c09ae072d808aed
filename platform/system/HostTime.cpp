// Host clock: CLOCK_MONOTONIC scaled by the timebase, or a test clock moved by hand.
#include "system/HostTime.h"
#include <atomic>
#include <ctime>

namespace {
std::atomic<bool> testClock { false };
std::atomic<uint64_t> testTicks { 0 };
// Both halves share one atomic, so a reader cannot combine the numerator of one ratio with the
// denominator of another.
std::atomic<uint64_t> timebase { (1ull << 32) | 1ull };   // numer in the high half, denom in the low half

uint64_t monotonicNanos()
{
    timespec ts {};
    clock_gettime (CLOCK_MONOTONIC, &ts);
    return (uint64_t) ts.tv_sec * 1000000000ull + (uint64_t) ts.tv_nsec;
}
} // namespace

extern "C" {

uint64_t mach_absolute_time()
{
    if (testClock.load (std::memory_order_acquire))
        return testTicks.load (std::memory_order_acquire);
    const uint64_t tb = timebase.load (std::memory_order_relaxed);
    const uint32_t numer = (uint32_t) (tb >> 32), denom = (uint32_t) tb;
    // Inverts nanoseconds = ticks * numer / denom. With a ratio of 125/3, 1000 ns gives 1000 * 3 /
    // 125 = 24 ticks. The product is formed in 128 bits because it can exceed 64 before the
    // division.
    return (uint64_t) ((unsigned __int128) monotonicNanos() * denom / numer);
}

int mach_timebase_info (mach_timebase_info_data_t* info)
{
    if (info != nullptr)
    {
        const uint64_t tb = timebase.load (std::memory_order_relaxed);
        info->numer = (uint32_t) (tb >> 32);
        info->denom = (uint32_t) tb;
    }
    return 0;
}

void tolvane_hosttime_use_test_clock (bool use)
{
    // Reset before the switch is published, so a reader that sees the test clock turned on does
    // not pick up ticks left from earlier use.
    testTicks.store (0, std::memory_order_release);
    testClock.store (use, std::memory_order_release);
}

void tolvane_hosttime_set (uint64_t ticks) { testTicks.store (ticks, std::memory_order_release); }
void tolvane_hosttime_advance (uint64_t ticks) { testTicks.fetch_add (ticks, std::memory_order_acq_rel); }

void tolvane_hosttime_set_timebase (uint32_t numer, uint32_t denom)
{
    // Both values serve as divisors: numer in mach_absolute_time() and denom in
    // tolvane_hosttime_nanos(). A refused call leaves the previous ratio in place.
    if (numer == 0 || denom == 0)
        return;
    timebase.store (((uint64_t) numer << 32) | denom, std::memory_order_relaxed);
}

uint64_t tolvane_hosttime_nanos()
{
    mach_timebase_info_data_t tb;
    mach_timebase_info (&tb);
    return (uint64_t) ((unsigned __int128) mach_absolute_time() * tb.numer / tb.denom);
}

} // extern "C"

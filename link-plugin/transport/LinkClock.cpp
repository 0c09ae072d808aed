#include "LinkClock.h"

#include <atomic>
#include <time.h>

namespace tolvane::link {

namespace {
std::atomic<LinkClock::Source> g_source { nullptr };
}

std::uint32_t LinkClock::now() noexcept
{
    if (auto* source = g_source.load (std::memory_order_acquire))
        return source();
    // The coarse wall clock: a few milliseconds of resolution are plenty for 650 ms beats, and
    // it costs a fraction of a precise read on every audio block.
    timespec ts {};
    if (::clock_gettime (CLOCK_REALTIME_COARSE, &ts) != 0)
        ::clock_gettime (CLOCK_REALTIME, &ts);
    const auto ms = static_cast<std::uint64_t> (ts.tv_sec) * 1000u + static_cast<std::uint64_t> (ts.tv_nsec) / 1000000u;
    return static_cast<std::uint32_t> (ms);
}

void LinkClock::setSourceForTesting (Source source) noexcept
{
    g_source.store (source, std::memory_order_release);
}

} // namespace tolvane::link

#include "LinkClock.h"

#include <atomic>
#include <chrono>

namespace tolvane::link {

namespace {
std::atomic<LinkClock::Source> g_source { nullptr };
}

std::uint32_t LinkClock::now() noexcept
{
    if (auto* source = g_source.load (std::memory_order_acquire))
        return source();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds> (
        std::chrono::system_clock::now().time_since_epoch()).count();
    return static_cast<std::uint32_t> (static_cast<std::uint64_t> (ms));
}

void LinkClock::setSourceForTesting (Source source) noexcept
{
    g_source.store (source, std::memory_order_release);
}

} // namespace tolvane::link

#pragma once
// Link time stamps: the low 32 bits of the system clock in milliseconds since the Unix epoch.
// Tests swap the clock through a process-wide seam; reading it takes no lock.
#include <cstdint>

namespace tolvane::link {

class LinkClock
{
public:
    using Source = std::uint32_t (*)();

    // Current time stamp (never blocks; safe on the audio thread).
    static std::uint32_t now() noexcept;
    // Replaces the clock for this process; nullptr restores the system clock.
    static void setSourceForTesting (Source source) noexcept;
    // True when `beat` is set and at most `limitMs` old at `nowMs` (ages wrap modulo 2^32).
    static bool isFresh (std::uint32_t beat, std::uint32_t limitMs, std::uint32_t nowMs) noexcept
    {
        return beat != 0 && static_cast<std::uint32_t> (nowMs - beat) <= limitMs;
    }
};

} // namespace tolvane::link

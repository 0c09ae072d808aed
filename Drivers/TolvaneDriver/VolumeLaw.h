#pragma once
// The volume controls' law: a stored linear gain shown as decibels from -64 to 0, and the
// square-law conversions the controls offer without touching state.
#include <algorithm>
#include <cmath>

namespace tolvane_driver::VolumeLaw {

constexpr double kMinDecibels = -64.0;
constexpr double kMaxDecibels = 0.0;

// Decibels of a stored gain: max(-64, 20 log10 v).
inline float gainToDecibels (float v)
{
    if (v <= 0.0f)
        return (float) kMinDecibels;
    return (float) std::max (kMinDecibels, 20.0 * std::log10 ((double) v));
}

// The gain stored for a decibel value (finite): 1 above 0 dB, 10^(d/20) down to -64, then 10^(-64/20).
inline float decibelsToGain (float d)
{
    if (d > 0.0f)
        return 1.0f;
    const double clamped = std::max ((double) d, kMinDecibels);
    return (float) std::pow (10.0, clamped * 0.05);
}

// The square-law conversion of a scalar to decibels: s^2 * 64 - 64, s clamped to 0..1.
inline float convertScalarToDecibels (float s)
{
    const float c = std::isnan (s) ? 0.0f : std::clamp (s, 0.0f, 1.0f);
    return c * c * 64.0f - 64.0f;
}

// The square-law conversion of decibels to a scalar: sqrt((d + 64) / 64), d clamped to -64..0.
inline float convertDecibelsToScalar (float d)
{
    const float c = std::isnan (d) ? -64.0f : std::clamp (d, -64.0f, 0.0f);
    return std::sqrt ((c + 64.0f) / 64.0f);
}

} // namespace tolvane_driver::VolumeLaw

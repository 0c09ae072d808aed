#pragma once
// Float vector helpers used on audio threads (our stand-in for the platform's vector library):
// plain loops the compiler vectorises; no allocation, no locks.
#include <cstddef>

namespace vdsp {

// Sets n samples of `dst` to 0.
inline void clear (float* dst, std::size_t n) noexcept
{
    for (std::size_t i = 0; i < n; ++i)
        dst[i] = 0.0f;
}

// dst[i] = src[i] * gain. `src` and `dst` may be the same buffer.
inline void scale (const float* src, float gain, float* dst, std::size_t n) noexcept
{
    for (std::size_t i = 0; i < n; ++i)
        dst[i] = src[i] * gain;
}

// dst[i] += src[i] * gain.
inline void scaleAdd (const float* src, float gain, float* dst, std::size_t n) noexcept
{
    for (std::size_t i = 0; i < n; ++i)
        dst[i] += src[i] * gain;
}

} // namespace vdsp

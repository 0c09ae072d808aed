#pragma once
// Peak level of a run of samples, for the audio thread: no allocation, no lock. The search keeps
// four independent running maxima so that it is limited by loads, not by the latency of max.
#include <cmath>
#include <cstddef>

#if defined(__SSE2__)
 #include <emmintrin.h>
#endif

namespace peaklevel {

// The largest absolute value of `count` samples; 0 for none. NaN samples are skipped.
inline float absolutePeak (const float* samples, std::size_t count) noexcept
{
    std::size_t i = 0;
    float peak = 0.0f;

#if defined(__SSE2__)
    const __m128 noSign = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));
    __m128 m0 = _mm_setzero_ps(), m1 = m0, m2 = m0, m3 = m0;
    // max(new, running): when the new value is NaN the running maximum is kept.
    for (; i + 16 <= count; i += 16)
    {
        m0 = _mm_max_ps (_mm_and_ps (_mm_loadu_ps (samples + i), noSign), m0);
        m1 = _mm_max_ps (_mm_and_ps (_mm_loadu_ps (samples + i + 4), noSign), m1);
        m2 = _mm_max_ps (_mm_and_ps (_mm_loadu_ps (samples + i + 8), noSign), m2);
        m3 = _mm_max_ps (_mm_and_ps (_mm_loadu_ps (samples + i + 12), noSign), m3);
    }
    for (; i + 4 <= count; i += 4)
        m0 = _mm_max_ps (_mm_and_ps (_mm_loadu_ps (samples + i), noSign), m0);

    m0 = _mm_max_ps (_mm_max_ps (m0, m1), _mm_max_ps (m2, m3));
    float lanes[4];
    _mm_storeu_ps (lanes, m0);
    for (const float lane : lanes)
        peak = lane > peak ? lane : peak;
#endif

    for (; i < count; ++i)
    {
        const float magnitude = std::fabs (samples[i]);
        peak = magnitude > peak ? magnitude : peak;
    }
    return peak;
}

} // namespace peaklevel

/*
 * Converts between float samples and little-endian payload bytes for one channel per call. The
 * integer writers apply the gain, then clamp and round through roundClamped before splitting the
 * result into bytes; the readers rebuild the sign and scale back to float. Callers provide room
 * for 2, 3 or 4 bytes per sample.
 */
#include "PcmConversion.h"

#include <cmath>
#include <cstring>

static_assert (sizeof (float) == 4, "32-bit floats");

namespace pcm
{
namespace
{
inline long roundClamped (double v, double limit)
{
    // NaN passes through both comparisons of the clamp, so it is turned into silence first.
    if (std::isnan (v))
        return 0;
    v = v > limit ? limit : (v < -limit ? -limit : v);
    // Adding and removing 1.5 × 2^52 rounds to the nearest integer, ties to even (IEEE default
    // mode), exactly for the clamped range; unlike lrint it needs no library call.
    constexpr double kRound = 6755399441055744.0;
    return static_cast<long> ((v + kRound) - kRound);
}
} // namespace

void WritePcm16 (const float* in, size_t count, float gain, uint8_t* out)
{
    const double scale = kPcm16WriteScale * static_cast<double> (gain);
    for (size_t i = 0; i < count; ++i)
    {
        // The limit excludes the gain, so loud input saturates: 0.8 at gain 2 becomes 32767. Input
        // -1.0 at gain 1 becomes -32767, stored as 01 80.
        const auto v = static_cast<uint16_t> (static_cast<int16_t> (roundClamped (static_cast<double> (in[i]) * scale, kPcm16WriteScale)));
        out[2 * i] = static_cast<uint8_t> (v);
        out[2 * i + 1] = static_cast<uint8_t> (v >> 8);
    }
}

void ReadPcm16 (const uint8_t* in, size_t count, float* out)
{
    for (size_t i = 0; i < count; ++i)
    {
        const auto v = static_cast<int16_t> (static_cast<uint16_t> (in[2 * i] | (in[2 * i + 1] << 8)));
        out[i] = static_cast<float> (v) / kPcm16ReadScale;
    }
}

void WritePcm24 (const float* in, size_t count, float gain, uint8_t* out)
{
    const double scale = kPcm24Scale * static_cast<double> (gain);
    for (size_t i = 0; i < count; ++i)
    {
        const auto v = static_cast<uint32_t> (roundClamped (static_cast<double> (in[i]) * scale, kPcm24Scale));
        // After the clamp the dropped top byte holds only copies of the sign: -8388607 is
        // 0xFF800001, stored as 01 00 80.
        out[3 * i] = static_cast<uint8_t> (v);
        out[3 * i + 1] = static_cast<uint8_t> (v >> 8);
        out[3 * i + 2] = static_cast<uint8_t> (v >> 16);
    }
}

void ReadPcm24 (const uint8_t* in, size_t count, float* out)
{
    for (size_t i = 0; i < count; ++i)
    {
        uint32_t u = static_cast<uint32_t> (in[3 * i]) | (static_cast<uint32_t> (in[3 * i + 1]) << 8)
                     | (static_cast<uint32_t> (in[3 * i + 2]) << 16);
        if ((u & 0x800000u) != 0)
            u |= 0xFF000000u; // sign-extend
        out[i] = static_cast<float> (static_cast<double> (static_cast<int32_t> (u)) / kPcm24Scale);
    }
}

void WritePcm32 (const float* in, size_t count, float gain, uint8_t* out)
{
    // Unity gain copies the bits unchanged. Neither path clamps, so values beyond full scale
    // survive.
    if (gain == 1.0f)
    {
        std::memcpy (out, in, count * sizeof (float));
        return;
    }
    for (size_t i = 0; i < count; ++i)
    {
        const float v = in[i] * gain;
        // memcpy avoids requiring float alignment of the payload address.
        std::memcpy (out + 4 * i, &v, sizeof (float));
    }
}

void ReadPcm32 (const uint8_t* in, size_t count, float* out)
{
    std::memcpy (out, in, count * sizeof (float));
}
} // namespace pcm

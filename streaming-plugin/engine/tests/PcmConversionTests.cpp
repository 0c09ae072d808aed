/*
 * Checks the conversion between float samples and packed 16, 24 and 32-bit PCM bytes. The table
 * tests write one sample and rebuild the integer by hand, so a mistake in the writer can't be
 * hidden by a matching one in the reader. Separate byte tests feed the readers fixed input, and a
 * last test sends random samples through both directions.
 */
#include "PcmConversion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace
{
int16_t pcm16Of (float x, float gain = 1.0f)
{
    uint8_t b[2];
    pcm::WritePcm16 (&x, 1, gain, b);
    return static_cast<int16_t> (static_cast<uint16_t> (b[0] | (b[1] << 8)));
}

int32_t pcm24Of (float x, float gain = 1.0f)
{
    uint8_t b[3];
    pcm::WritePcm24 (&x, 1, gain, b);
    uint32_t u = b[0] | (b[1] << 8) | (static_cast<uint32_t> (b[2]) << 16);
    // Copies the sign bit of the 24-bit value into the top byte: 0x800001 becomes 0xFF800001,
    // which is -8388607.
    if (u & 0x800000u)
        u |= 0xFF000000u;
    return static_cast<int32_t> (u);
}
} // namespace

TEST (Pcm16, WriteTable)
{
    struct Case
    {
        float x, gain;
        int16_t expected;
    };
    // Full scale is 32767 on both sides, so -1.0 and anything below it give -32767, not -32768.
    // Gain counts before rounding: 1.0 at gain 0.5 lands on 16384 just as 0.5 does. NaN is written
    // as silence.
    const Case cases[] = {
        { 0.0f, 1.0f, 0 },       { 1.0f, 1.0f, 32767 },    { -1.0f, 1.0f, -32767 }, { 2.0f, 1.0f, 32767 },
        { -2.0f, 1.0f, -32767 }, { 0.5f, 1.0f, 16384 },    // 16383.5 rounds to even
        { -0.5f, 1.0f, -16384 }, { 1.0f, 0.5f, 16384 },    { 1.0f, 0.0f, 0 },
        { 3.0f / 32767.0f, 1.0f, 3 }, { NAN, 1.0f, 0 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (pcm16Of (c.x, c.gain), c.expected) << c.x << " x " << c.gain;
}

TEST (Pcm16, BytesAreLittleEndianAndReadDividesBy32768)
{
    const float in[] = { 1.0f, -1.0f };
    uint8_t b[4];
    pcm::WritePcm16 (in, 2, 1.0f, b);
    EXPECT_EQ (b[0], 0xFF);
    EXPECT_EQ (b[1], 0x7F);
    EXPECT_EQ (b[2], 0x01);
    EXPECT_EQ (b[3], 0x80);
    // The raw values are -32768, 32767 and 16384. Writing scales by 32767 but reading divides by
    // 32768, so a written 1.0 comes back slightly below 1.0.
    const uint8_t raw[] = { 0x00, 0x80, 0xFF, 0x7F, 0x00, 0x40 };
    float out[3];
    pcm::ReadPcm16 (raw, 3, out);
    EXPECT_FLOAT_EQ (out[0], -1.0f);
    EXPECT_FLOAT_EQ (out[1], 32767.0f / 32768.0f);
    EXPECT_FLOAT_EQ (out[2], 0.5f);
}

TEST (Pcm24, WriteTable)
{
    struct Case
    {
        float x;
        int32_t expected;
    };
    const Case cases[] = {
        { 0.0f, 0 }, { 1.0f, 8388607 }, { -1.0f, -8388607 }, { 1.5f, 8388607 }, { -7.0f, -8388607 },
        { 0.5f, 4194304 }, // 4194303.5 rounds to even
        { -0.5f, -4194304 }, { 0.25f, 2097152 }, // 2097151.75
    };
    for (const auto& c : cases)
        EXPECT_EQ (pcm24Of (c.x), c.expected) << c.x;
}

TEST (Pcm24, BytesAreThreeLittleEndianAndReadDividesByFullScale)
{
    const float in[] = { -1.0f };
    uint8_t b[3];
    pcm::WritePcm24 (in, 1, 1.0f, b);
    EXPECT_EQ (b[0], 0x01);
    EXPECT_EQ (b[1], 0x00);
    EXPECT_EQ (b[2], 0x80);
    // The raw values are 8388607, -8388607 and -1. Unlike 16 bits, reading uses the same 8388607
    // as writing, so full scale returns as exactly 1.0.
    const uint8_t raw[] = { 0xFF, 0xFF, 0x7F, 0x01, 0x00, 0x80, 0xFF, 0xFF, 0xFF };
    float out[3];
    pcm::ReadPcm24 (raw, 3, out);
    EXPECT_FLOAT_EQ (out[0], 1.0f);
    EXPECT_FLOAT_EQ (out[1], -1.0f);
    EXPECT_FLOAT_EQ (out[2], static_cast<float> (-1.0 / 8388607.0));
}

TEST (Pcm, RoundTripsStayWithinOneStep)
{
    std::mt19937 rng (7);
    std::uniform_real_distribution<float> dist (-1.0f, 1.0f);
    std::vector<float> in (4096), out (4096);
    for (auto& v : in)
        v = dist (rng);
    // Four bytes a sample fit the widest format, so one buffer serves all three.
    std::vector<uint8_t> bytes (in.size() * 4);

    pcm::WritePcm16 (in.data(), in.size(), 1.0f, bytes.data());
    pcm::ReadPcm16 (bytes.data(), in.size(), out.data());
    // Rounding costs up to half a step, and the 32767 against 32768 scales up to one more near
    // full scale, hence 1.5 steps.
    for (size_t i = 0; i < in.size(); ++i)
        EXPECT_NEAR (out[i], in[i], 1.5 / 32767.0) << i;

    pcm::WritePcm24 (in.data(), in.size(), 1.0f, bytes.data());
    pcm::ReadPcm24 (bytes.data(), in.size(), out.data());
    for (size_t i = 0; i < in.size(); ++i)
        EXPECT_NEAR (out[i], in[i], 1.5 / 8388607.0) << i;

    pcm::WritePcm32 (in.data(), in.size(), 1.0f, bytes.data());
    pcm::ReadPcm32 (bytes.data(), in.size(), out.data());
    EXPECT_EQ (in, out);
    pcm::WritePcm32 (in.data(), in.size(), 0.5f, bytes.data());
    pcm::ReadPcm32 (bytes.data(), in.size(), out.data());
    // Halving a float loses no digits here, so the results can be compared exactly.
    for (size_t i = 0; i < in.size(); ++i)
        EXPECT_EQ (out[i], in[i] * 0.5f);
}

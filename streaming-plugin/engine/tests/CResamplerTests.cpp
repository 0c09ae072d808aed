#include "CResampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

TEST (CResampler, LongRunKeepsTheRatioAndConsumesAllInput)
{
    struct Case
    {
        double inRate, outRate;
        int channels;
        size_t block;
    };
    const Case cases[] = { { 48000, 44100, 2, 960 }, { 44100, 48000, 1, 960 }, { 48000, 96000, 2, 512 }, { 96000, 44100, 8, 128 } };
    for (const auto& c : cases)
    {
        CResampler r;
        ASSERT_TRUE (r.Init (c.channels));
        const double ratio = c.outRate / c.inRate;
        std::vector<float> in (c.block * static_cast<size_t> (c.channels), 0.25f), out;
        size_t framesIn = 0, framesOut = 0;
        const size_t seconds = 5;
        while (framesIn < seconds * static_cast<size_t> (c.inRate))
        {
            ASSERT_TRUE (r.Process (in.data(), c.block, ratio, out));
            framesIn += c.block;
            framesOut += out.size() / static_cast<size_t> (c.channels);
        }
        // Within one frame per second of the ratio (after the converter's fixed start-up delay).
        const double expected = static_cast<double> (framesIn) * ratio;
        EXPECT_NEAR (static_cast<double> (framesOut), expected, static_cast<double> (seconds) + 64.0)
            << c.inRate << " -> " << c.outRate;
    }
}

TEST (CResampler, SineKeepsItsLevel)
{
    CResampler r;
    ASSERT_TRUE (r.Init (1));
    std::vector<float> in (960), out, all;
    for (int k = 0; k < 50; ++k)
    {
        for (size_t i = 0; i < in.size(); ++i)
            in[i] = 0.5f * static_cast<float> (std::sin (2 * 3.14159265358979 * 1000.0 * static_cast<double> (k * 960 + i) / 48000.0));
        ASSERT_TRUE (r.Process (in.data(), in.size(), 44100.0 / 48000.0, out));
        all.insert (all.end(), out.begin(), out.end());
    }
    float peak = 0;
    for (size_t i = all.size() / 2; i < all.size(); ++i)
        peak = std::max (peak, std::abs (all[i]));
    EXPECT_NEAR (peak, 0.5f, 0.02f);
}

TEST (CResampler, RefusesOutOfRangeRatiosAndMissingConverter)
{
    CResampler r;
    std::vector<float> in (64, 0.0f), out (5);
    EXPECT_FALSE (r.Process (in.data(), 64, 1.0, out));
    EXPECT_TRUE (out.empty());
    ASSERT_TRUE (r.Init (1));
    EXPECT_EQ (r.GetChannels(), 1);
    EXPECT_FALSE (r.Process (in.data(), 64, 300.0, out));
    EXPECT_FALSE (r.Process (in.data(), 64, 1.0 / 300.0, out));
    EXPECT_FALSE (r.Process (in.data(), 64, std::nan (""), out));
    EXPECT_TRUE (r.Process (in.data(), 64, 2.0, out));
    EXPECT_FALSE (r.Init (0));
    EXPECT_FALSE (r.IsValid());
}

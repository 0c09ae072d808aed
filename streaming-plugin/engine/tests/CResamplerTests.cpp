/*
 * Drives a CResampler with synthetic audio and checks how much comes out, how loud it is and which
 * calls are refused. Init sets the channel count and must succeed before Process does. Process
 * takes interleaved samples, a frame count and a ratio of output rate to input rate. The stream
 * tests add up the output of successive calls, so they rely on the output vector holding just the
 * latest call's samples.
 */
#include "CResampler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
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
        // Rates such as 44100 are no multiple of the block, so the last block may run past five
        // seconds; the expectation is therefore taken from the frames really fed. For 48000 to
        // 44100, 250 blocks of 960 make 240000 frames in and 220500 expected, give or take 69.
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
        // The phase runs on from k * 960 + i, so the blocks join into one unbroken sine;
        // restarting it at a block edge could add clicks that spoil the peak.
        for (size_t i = 0; i < in.size(); ++i)
            in[i] = 0.5f * static_cast<float> (std::sin (2 * 3.14159265358979 * 1000.0 * static_cast<double> (k * 960 + i) / 48000.0));
        ASSERT_TRUE (r.Process (in.data(), in.size(), 44100.0 / 48000.0, out));
        all.insert (all.end(), out.begin(), out.end());
    }
    float peak = 0;
    // Only the second half is measured, which keeps the converter's start-up out of the peak.
    for (size_t i = all.size() / 2; i < all.size(); ++i)
        peak = std::max (peak, std::abs (all[i]));
    EXPECT_NEAR (peak, 0.5f, 0.02f);
}

TEST (CResampler, PacketsOfAnyLengthGiveTheSameStreamAsOneLongOne)
{
    // Lengths from 1 to 2048, changing every packet: the output is the one long packet's output,
    // sample for sample, with nothing lost or repeated at the packet edges.
    struct Case { double ratio; int channels; size_t minLength, maxLength; };
    const Case cases[] = { { 48000.0 / 44100.0, 2, 1, 7 }, { 48000.0 / 44100.0, 2, 1, 2048 }, { 44100.0 / 48000.0, 1, 1, 7 },
                           { 48000.0 / 96000.0, 3, 1, 600 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::to_string (c.ratio) + " " + std::to_string (c.maxLength));
        const size_t frames = 48000;
        std::vector<float> in (frames * static_cast<size_t> (c.channels));
        for (size_t i = 0; i < frames; ++i)
            for (int ch = 0; ch < c.channels; ++ch)
                in[i * static_cast<size_t> (c.channels) + static_cast<size_t> (ch)]
                    = 0.5f * static_cast<float> (std::sin (2 * 3.14159265358979 * (300.0 + 200 * ch) * static_cast<double> (i) / 44100.0));
        // Both converters get the same input and ratio, but one takes it in a single call, so a
        // difference can only come from the packet edges.
        CResampler whole, pieces;
        ASSERT_TRUE (whole.Init (c.channels));
        ASSERT_TRUE (pieces.Init (c.channels));
        std::vector<float> expected, out, got;
        ASSERT_TRUE (whole.Process (in.data(), frames, c.ratio, expected));
        std::mt19937 rng (5);
        for (size_t at = 0; at < frames;)
        {
            // With lengths 1 to 7 this is 1 + rng() % 7; the min trims the last packet so that it
            // ends exactly at the input's end.
            const size_t n = std::min (frames - at, c.minLength + rng() % (c.maxLength - c.minLength + 1));
            ASSERT_TRUE (pieces.Process (in.data() + at * static_cast<size_t> (c.channels), n, c.ratio, out));
            got.insert (got.end(), out.begin(), out.end());
            at += n;
        }
        // The converter holds back the same few frames either way.
        ASSERT_NEAR (static_cast<double> (got.size()), static_cast<double> (expected.size()), 64.0 * c.channels);
        // The held-back tail may differ in length, so only the shared beginning is compared. A
        // frame lost or repeated at an edge would shift everything after it and show up as a large
        // difference.
        const size_t common = std::min (got.size(), expected.size());
        double worst = 0.0;
        for (size_t i = 0; i < common; ++i)
            worst = std::max (worst, static_cast<double> (std::abs (got[i] - expected[i])));
        EXPECT_LT (worst, 1e-4);
    }
}

TEST (CResampler, RefusesOutOfRangeRatiosAndMissingConverter)
{
    CResampler r;
    // The output starts with five samples, so finding it empty proves that a refused call clears
    // it.
    std::vector<float> in (64, 0.0f), out (5);
    EXPECT_FALSE (r.Process (in.data(), 64, 1.0, out));
    EXPECT_TRUE (out.empty());
    ASSERT_TRUE (r.Init (1));
    EXPECT_EQ (r.GetChannels(), 1);
    EXPECT_FALSE (r.Process (in.data(), 64, 300.0, out));
    EXPECT_FALSE (r.Process (in.data(), 64, 1.0 / 300.0, out));
    EXPECT_FALSE (r.Process (in.data(), 64, std::nan (""), out));
    // An ordinary ratio still works after three refusals, so a bad ratio doesn't disable the
    // converter. A failed Init does, even when an earlier one succeeded.
    EXPECT_TRUE (r.Process (in.data(), 64, 2.0, out));
    EXPECT_FALSE (r.Init (0));
    EXPECT_FALSE (r.IsValid());
}

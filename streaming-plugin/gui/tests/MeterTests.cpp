/*
 * These tests cover a level meter in two halves: how it measures blocks of samples and how it
 * paints the result. Process turns one channel of a block into a dB reading; a higher reading
 * shows at once, a lower one is approached along a ramp counted in samples. A new meter has
 * channel -1 and paints as inactive, so most tests call activate() first. That call also resets
 * the level to -100 dB, so a test that wants another level has to set it afterwards. The painting
 * tests usually set the level directly and read pixels from a snapshot.
 */
#include <testkit/AllocationCounter.h>
#include "tavisk_gui/Meter.h"
#include "testkit/GuiTestSupport.h"

#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <gtest/gtest.h>
#include <new>
#if defined(__SSE__)
 #include <xmmintrin.h>
#endif


namespace {

// All channels get the same signal, and the sample function sees only the index within the block.
juce::AudioBuffer<float> block (int channels, int n, const std::function<float (int)>& sample)
{
    juce::AudioBuffer<float> b (channels, n);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < n; ++i)
            b.setSample (c, i, sample (i));
    return b;
}

// The floating-point control word (denormal handling) of this thread.
unsigned floatMode()
{
#if defined(__SSE__)
    // The masked low six bits are set by ordinary arithmetic and would make two readings differ
    // for no good reason. The remaining bits include the rounding and denormal modes.
    return _mm_getcsr() & ~0x3fu;   // without the sticky exception flags
#else
    // Without SSE both readings are 0, so comparing them says nothing about the mode.
    return 0;
#endif
}

const auto silence = [] (int) { return 0.0f; };
// One period is 64 samples, so a block of 512 holds exactly 8 periods and its mean square is 0.5,
// without an error from a cut period.
const auto sine = [] (int i) { return std::sin (2.0f * juce::MathConstants<float>::pi * (float) i / 64.0f); };
// Alternates between -1 and 1, so the mean square is exactly 1 and the reading exactly 0 dB for
// any block length above 0.
const auto square = [] (int i) { return (i & 1) ? 1.0f : -1.0f; };

class MeterTest : public ::testing::Test
{
protected:
    // Selects a channel and puts the level at the floor. A rampLength of 0 makes the level follow
    // a fall immediately; otherwise it is the number of samples a fall takes.
    void activate (int rampLength, int channel = 0)
    {
        meter.m_channel = channel;
        meter.m_level.rampLength = rampLength;
        meter.m_level.Reset (-100.0f);
    }
    float shown() const { return meter.m_level.current.load(); }
    CMeter meter;
};

TEST_F (MeterTest, ConstructionDefaults)
{
    EXPECT_EQ (meter.m_orientation, 0);
    EXPECT_EQ (meter.m_style, 0);
    EXPECT_EQ (meter.m_channel, -1);
    // A new meter holds 0 dB, not the floor, which is why activate() resets the level before a
    // measurement.
    EXPECT_EQ (shown(), 0.0f);
    EXPECT_EQ (meter.m_level.rampLength, 0);
    EXPECT_EQ (meter.m_colourBar.getARGB(), 0xff008000u);
    EXPECT_EQ (meter.m_colourBackground.getARGB(), 0xff000000u);
    EXPECT_EQ (meter.m_colourInactive.getARGB(), 0xff808080u);
    EXPECT_EQ (meter.m_colourLow.getARGB(), 0xff1f7099u);
    EXPECT_EQ (meter.m_colourMiddle.getARGB(), 0xffa66337u);
    EXPECT_EQ (meter.m_colourHigh.getARGB(), 0xffbb4747u);
    EXPECT_TRUE (meter.m_rounded);
    EXPECT_FALSE (meter.isTimerRunning());
}

TEST_F (MeterTest, ReadingsOfTypicalBlocks)
{
    // The expected value is 10 * log10 of the mean square: 0.5 gives -3.0103, and 4 gives 6.0206,
    // so readings above full scale are not clipped. A constant 1e-7 would give -140 and is held at
    // -100.
    const struct { const char* what; std::function<float (int)> fill; float db; } table[] = {
        { "zeros", silence, -100.0f },
        { "full-scale sine", sine, -3.0103f },
        { "square", square, 0.0f },
        { "square at 2", [] (int i) { return (i & 1) ? 2.0f : -2.0f; }, 6.0206f },
        { "tiny", [] (int) { return 1.0e-7f; }, -100.0f },   // below the floor
    };
    for (const auto& row : table)
    {
        // Done for each row, so that no reading depends on the row before it.
        activate (0);
        auto b = block (2, 512, row.fill);
        meter.Process (b);
        EXPECT_NEAR (shown(), row.db, 0.001) << row.what;
    }
}

TEST_F (MeterTest, SumOfSquaresCoversBlockTail)
{
    // Lengths below, at and between multiples of 8, such as 13 = 8 + 5 and 511 = 63 * 8 + 7, plus
    // the empty block. A loop that works in groups and drops the remainder would fail here.
    for (int n : { 0, 1, 7, 8, 13, 511 })
    {
        std::vector<float> data ((size_t) n);
        double expected = 0.0;
        for (int i = 0; i < n; ++i)
        {
            // Each sample differs, so leaving one out or counting another twice changes the sum.
            data[(size_t) i] = 0.01f * (float) (i + 1);
            expected += data[(size_t) i] * data[(size_t) i];
        }
        EXPECT_NEAR (CMeter::SumOfSquares (data.data(), n), expected, 1e-9 * (1.0 + expected)) << n;
    }
}

TEST_F (MeterTest, ClearedBufferReadsFloor)
{
    activate (0);
    auto loud = block (1, 256, square);
    meter.Process (loud);
    // clear() also marks the JUCE buffer as cleared, unlike zeros written with setSample, so this
    // silence arrives in a different state from that of the other tests.
    loud.clear();
    meter.Process (loud);
    EXPECT_EQ (shown(), -100.0f);
}

TEST_F (MeterTest, FallsLinearlyAndRampContinuesForSameReading)
{
    // Falling 100 dB in 1000 samples is 0.1 dB per sample, so each block of 100 samples lowers the
    // level by 10 dB.
    activate (1000);
    auto loud = block (1, 100, square);
    auto quiet = block (1, 100, silence);
    meter.Process (loud);
    EXPECT_EQ (shown(), 0.0f);                    // a peak shows at once
    meter.Process (quiet);                        // starts a 1000-sample ramp to -100
    // The block that starts the ramp does not advance it: the shown value and the full sample
    // count are still untouched.
    EXPECT_EQ (shown(), 0.0f);
    EXPECT_EQ (meter.m_level.samplesLeft, 1000);
    for (int k = 1; k <= 9; ++k)
    {
        meter.Process (quiet);                    // same reading: the ramp goes on
        EXPECT_NEAR (shown(), -10.0f * (float) k, 1e-3) << k;
    }
    meter.Process (quiet);
    // Compared exactly, unlike the steps before: the ramp has to end on the target itself, without
    // rounding left over from adding steps.
    EXPECT_EQ (shown(), -100.0f);
    EXPECT_EQ (meter.m_level.samplesLeft, 0);
}

TEST_F (MeterTest, NewLowerReadingRestartsRampFromShownValue)
{
    activate (1000);
    auto loud = block (1, 100, square);
    meter.Process (loud);
    auto quiet = block (1, 100, silence);
    meter.Process (quiet);
    meter.Process (quiet);   // shown -10
    auto mid = block (1, 100, [] (int i) { return (i & 1) ? 0.1f : -0.1f; });   // -20 dB
    meter.Process (mid);     // advances to -20, then -20 equals the reading: rising branch
    EXPECT_NEAR (shown(), -20.0f, 1e-3);
    auto lower = block (1, 100, [] (int i) { return (i & 1) ? 0.01f : -0.01f; });   // -40 dB
    meter.Process (lower);
    // The new ramp gets the full 1000 samples again and starts from the shown -20, not from the
    // earlier peak, so the step is -20 / 1000 = -0.02 dB per sample.
    EXPECT_EQ (meter.m_level.samplesLeft, 1000);
    EXPECT_NEAR (meter.m_level.step, (-40.0f + 20.0f) / 1000.0f, 1e-6);
}

TEST_F (MeterTest, RampLengthZeroFollowsBothWays)
{
    activate (0);
    auto loud = block (1, 64, square), quiet = block (1, 64, silence);
    meter.Process (loud);
    EXPECT_EQ (shown(), 0.0f);
    // With no ramp the fall shows within the same block, whereas in the ramp test the first quiet
    // block leaves the value unchanged.
    meter.Process (quiet);
    EXPECT_EQ (shown(), -100.0f);
    meter.Process (loud);
    EXPECT_EQ (shown(), 0.0f);
}

TEST_F (MeterTest, OutOfRangeChannelOrNoChannelsFreezes)
{
    // Channel 2 is one past the last channel of a stereo buffer, whose indices are 0 and 1.
    activate (1000, 2);
    meter.m_level.Reset (-30.0f);
    // A ramp halfway through, set by hand: from -30 to -50 in 500 samples is -0.04 per sample. If
    // either call advanced it, samplesLeft and the shown value would change.
    meter.m_level.target = -50.0f;
    meter.m_level.samplesLeft = 500;
    meter.m_level.step = -0.04f;
    auto stereo = block (2, 100, square);
    meter.Process (stereo);
    juce::AudioBuffer<float> none;
    meter.Process (none);
    EXPECT_EQ (shown(), -30.0f);
    EXPECT_EQ (meter.m_level.samplesLeft, 500);
}

TEST_F (MeterTest, ApproximateEquality)
{
    // Neighbouring floats count as equal, while a difference of 0.001 at -40 does not. Near zero
    // the limit is the smallest normal float. Infinity needs an exact comparison, since infinity
    // minus infinity is NaN, and NaN equals nothing.
    const struct { float a, b; bool equal; } table[] = {
        { -40.0f, -40.0f, true },
        { -40.0f, std::nextafter (-40.0f, 0.0f), true },
        { -40.0f, -40.001f, false },
        { 0.0f, FLT_MIN, true },
        { 0.0f, 1.0e-39f, true },     // within the smallest normal float
        { 0.0f, 1.0e-30f, false },
        { 0.0f, 1.0e-6f, false },
        { INFINITY, INFINITY, true },
        { INFINITY, 1.0e30f, false },
        { NAN, NAN, false },
    };
    for (const auto& row : table)
        EXPECT_EQ (CMeter::ApproximatelyEqual (row.a, row.b), row.equal) << row.a << " " << row.b;
}

TEST_F (MeterTest, ProcessDoesNotAllocateAndRestoresFloatMode)
{
    activate (24000);
    auto b = block (18, 512, sine);
    const auto before = floatMode();
    // Created after the buffer, whose own allocation would otherwise be counted.
    testkit::AllocationCounter counter;
    for (int i = 0; i < 10; ++i)
        meter.Process (b);
    EXPECT_EQ (counter.count(), 0);
    EXPECT_EQ (floatMode(), before);
}

TEST_F (MeterTest, GradientsRunAcrossThickness)
{
    // Set before setSize, because the gradients are rebuilt on resizing and depend on the
    // orientation.
    meter.m_orientation = 1;
    meter.setSize (300, 20);   // resized() rebuilds them
    const auto& g = meter.m_gradientLow;
    EXPECT_FALSE (g.isRadial);
    // The gradient spans 10 to 40 percent of the thickness: 2 to 8 for a height of 20, and 1 to 4
    // for the width of 10 used below.
    EXPECT_EQ (g.point1, juce::Point<float> (0.0f, 2.0f));
    EXPECT_EQ (g.point2, juce::Point<float> (0.0f, 8.0f));
    EXPECT_EQ (g.getColour (0).getARGB(), juce::Colour (0xff1f7099).brighter (0.3f).getARGB());
    EXPECT_EQ (g.getColour (1).getARGB(), juce::Colour (0xff1f7099).darker (0.3f).getARGB());
    // 255 - (255 - 0x1f) / 1.3 = 82.7 -> 82; 0x1f / 1.3 = 23.8 -> 23.
    EXPECT_EQ (g.getColour (0).getRed(), 82);
    EXPECT_EQ (g.getColour (1).getRed(), 23);

    meter.m_orientation = 0;
    meter.setSize (10, 200);
    EXPECT_EQ (meter.m_gradientHigh.point1, juce::Point<float> (1.0f, 0.0f));
    EXPECT_EQ (meter.m_gradientHigh.point2, juce::Point<float> (4.0f, 0.0f));
}

// ---- painting ------------------------------------------------------------------------------

TEST_F (MeterTest, InactivePaintsOnlyInactiveColour)
{
    meter.setSize (20, 100);
    // Without activate() the channel stays at -1. The level is set to full scale so that a bar
    // painted by mistake would show.
    meter.m_level.Reset (0.0f);
    const auto img = testkit::snapshot (meter);
    EXPECT_EQ (testkit::pixelAt (img, 10, 50), 0xff808080u);
    EXPECT_EQ (testkit::pixelAt (img, 10, 98), 0xff808080u);
    meter.m_colourInactive = juce::Colours::transparentBlack;
    // With a transparent inactive colour nothing remains, so the black background is not painted
    // underneath either.
    EXPECT_EQ (testkit::pixelAt (testkit::snapshot (meter), 10, 50), 0u);
}

TEST_F (MeterTest, SolidBarGeometry)
{
    activate (0);
    meter.setSize (20, 120);
    meter.m_level.Reset (-30.0f);   // half of 120 = 60 px, inset by 2
    auto img = testkit::snapshot (meter);
    // The bar covers rows 60 + 2 = 62 to 120 - 2 = 118, which makes row 63 bar and rows 61 and 118
    // background. The inset applies to the sides as well, so column 1 is background.
    EXPECT_EQ (testkit::pixelAt (img, 10, 100), 0xff008000u);
    EXPECT_EQ (testkit::pixelAt (img, 10, 63), 0xff008000u);
    EXPECT_EQ (testkit::pixelAt (img, 10, 61), 0xff000000u);
    EXPECT_EQ (testkit::pixelAt (img, 1, 100), 0xff000000u);
    EXPECT_EQ (testkit::pixelAt (img, 10, 118), 0xff000000u);

    meter.m_orientation = 1;
    meter.setSize (120, 20);
    img = testkit::snapshot (meter);
    // The horizontal bar grows from the left and covers columns 2 to 60 - 2 = 58, so column 59 is
    // already background.
    EXPECT_EQ (testkit::pixelAt (img, 50, 10), 0xff008000u);
    EXPECT_EQ (testkit::pixelAt (img, 59, 10), 0xff000000u);

    // 4 px or less, and anything at or below -60 dB, draws no bar.
    for (float db : { -58.0f, -60.0f, -100.0f })
    {
        // -58 dB gives (60 - 58) / 60 * 120 = 4 px, and the 2 px inset at both ends uses all of
        // it.
        meter.m_level.Reset (db);
        img = testkit::snapshot (meter);
        bool anyBar = false;
        for (int x = 0; x < 120; ++x)
            anyBar |= testkit::pixelAt (img, x, 10) != 0xff000000u;
        EXPECT_FALSE (anyBar) << db;
    }
}

TEST_F (MeterTest, SegmentsOfFullScaleSine)
{
    activate (0);
    meter.m_style = 1;
    meter.m_orientation = 1;
    // Square ends and a transparent background let alpha alone tell where the segments stop.
    meter.m_rounded = false;
    meter.m_colourBackground = juce::Colours::transparentBlack;
    meter.setSize (600, 12);
    auto b = block (1, 512, sine);
    meter.Process (b);
    const auto img = testkit::snapshot (meter);
    // Low to 360, middle to 540, high lit to 56.99 / 60 of 600 = 569.9.
    EXPECT_GT (testkit::pixelAt (img, 10, 6) >> 24, 0u);
    // On the 60 dB scale, 360 and 540 of 600 px stand for -24 and -6 dB, so a reading of -3.01 dB
    // lights part of the third segment.
    EXPECT_GT (testkit::pixelAt (img, 400, 6) >> 24, 0u);
    EXPECT_GT (testkit::pixelAt (img, 568, 6) >> 24, 0u);
    EXPECT_EQ (testkit::pixelAt (img, 571, 6) >> 24, 0u);
    // Each segment has its own colour family.
    EXPECT_GT (img.getPixelAt (100, 6).getBlue(), img.getPixelAt (100, 6).getRed());
    // The gradient shifts the exact colours, so only the order of red and blue is compared: blue
    // leads in the low segment, red in the middle one.
    EXPECT_GT (img.getPixelAt (400, 6).getRed(), img.getPixelAt (400, 6).getBlue());
}

TEST_F (MeterTest, SegmentsAboveFullScaleStopAtEachEnd)
{
    activate (0);
    meter.m_style = 1;
    meter.m_rounded = false;
    meter.m_colourBackground = juce::Colours::transparentBlack;
    meter.setSize (12, 600);   // vertical
    // A mean square of 16 reads about 12 dB, which would need (60 + 12) / 60 * 600 = 720 px. The
    // drawing has to stop at the 600 available while the reading itself stays above 0.
    auto b = block (1, 512, [] (int i) { return (i & 1) ? 4.0f : -4.0f; });
    meter.Process (b);
    EXPECT_GT (shown(), 0.0f);
    const auto img = testkit::snapshot (meter);
    EXPECT_GT (testkit::pixelAt (img, 6, 0) >> 24, 0u);
    EXPECT_GT (testkit::pixelAt (img, 6, 599) >> 24, 0u);
    EXPECT_GT (img.getPixelAt (6, 599).getBlue(), img.getPixelAt (6, 599).getRed());   // low at the bottom
    EXPECT_GT (img.getPixelAt (6, 5).getRed(), img.getPixelAt (6, 5).getBlue());       // high at the top
}

TEST_F (MeterTest, OtherStyleDrawsOnlyBackground)
{
    activate (0);
    meter.m_style = 2;
    // Full scale, so that a bar of either known style would reach the sampled pixel.
    meter.m_level.Reset (0.0f);
    meter.setSize (20, 100);
    const auto img = testkit::snapshot (meter);
    EXPECT_EQ (testkit::pixelAt (img, 10, 50), 0xff000000u);
}

} // namespace

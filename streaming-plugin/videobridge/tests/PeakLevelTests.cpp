/*
 * Checks the peak search against a plain scalar loop and with special float values. The lengths
 * are chosen so that the 16-sample loop, the 4-sample loop and the single-sample tail of the SSE2
 * build all take part.
 */
#include "PeakLevel.h"

#include <gtest/gtest.h>
#include <limits>
#include <random>
#include <vector>

TEST (PeakLevel, MatchesAPlainSearchForEveryLengthAndAlignment)
{
    std::mt19937 random (7);
    std::uniform_real_distribution<float> sample (-1.0f, 1.0f);
    std::vector<float> data (80);
    for (auto& s : data)
        s = sample (random) * 0.3f;

    // Length 23, for example, splits into 16 + 4 + 3 samples. Length 0 still runs once, expecting
    // 0.
    for (std::size_t offset = 0; offset < 4; ++offset)
        for (std::size_t length = 0; offset + length <= 70; ++length)
            for (std::size_t loudest = 0; loudest < std::max<std::size_t> (length, 1); loudest += 5)
            {
                auto copy = data;
                float expected = 0.0f;
                // The other samples stay within 0.3, so this one is the sole peak and missing it
                // changes the result.
                if (length > 0)
                    copy[offset + loudest] = (loudest % 2 == 0) ? -0.9f : 0.9f;   // the peak may be negative
                for (std::size_t i = 0; i < length; ++i)
                    expected = std::max (expected, std::fabs (copy[offset + i]));
                ASSERT_EQ (peaklevel::absolutePeak (copy.data() + offset, length), expected)
                    << "offset " << offset << " length " << length << " peak at " << loudest;
            }
}

TEST (PeakLevel, SkipsNaNAndSeesInfinity)
{
    // 37 is 32 + 4 + 1: the NaNs at 3 and 20 meet the vector loop, the one at 36 the tail.
    std::vector<float> block (37, 0.25f);
    block[3] = std::numeric_limits<float>::quiet_NaN();
    block[20] = std::numeric_limits<float>::quiet_NaN();
    block[36] = std::numeric_limits<float>::quiet_NaN();
    block[30] = -0.5f;
    EXPECT_EQ (peaklevel::absolutePeak (block.data(), block.size()), 0.5f);

    block[10] = -std::numeric_limits<float>::infinity();
    EXPECT_EQ (peaklevel::absolutePeak (block.data(), block.size()), std::numeric_limits<float>::infinity());
}

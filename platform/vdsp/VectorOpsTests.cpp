/*
 * Checks the float vector helpers on five-sample buffers, including in-place use, partial lengths
 * and a zero length.
 */
#include "vdsp/VectorOps.h"

#include <gtest/gtest.h>
#include <vector>

TEST (VectorOps, ClearScaleAndScaleAdd)
{
    std::vector<float> a { 1, 2, 3, 4, 5 }, b { 1, 1, 1, 1, 1 };
    vdsp::scale (a.data(), 0.5f, a.data(), 4);   // in place, last sample untouched
    EXPECT_EQ (a, (std::vector<float> { 0.5f, 1, 1.5f, 2, 5 }));
    vdsp::scaleAdd (a.data(), 2.0f, b.data(), 5);
    // Each sample is 1 + 2 * a[i]: the first gives 1 + 2 * 0.5 = 2, the last 1 + 2 * 5 = 11.
    EXPECT_EQ (b, (std::vector<float> { 2, 3, 4, 5, 11 }));
    vdsp::clear (b.data() + 1, 3);
    EXPECT_EQ (b, (std::vector<float> { 2, 0, 0, 0, 11 }));
    vdsp::clear (b.data(), 0);   // zero length writes nothing
    EXPECT_EQ (b[0], 2.0f);
}

// The colours of an entry's button: opaque fill, and black or white text by brightness.
#include "filebrowser/ItemButtonColours.h"

#include <gtest/gtest.h>

namespace {

struct TextCase
{
    juce::uint32 color;
    double brightness;
    juce::uint32 text;
};

class ItemText : public ::testing::TestWithParam<TextCase> {};

TEST_P (ItemText, FollowsBrightness)
{
    const auto& c = GetParam();
    // The table gives brightness to three decimals, so half a unit of the last one is allowed.
    EXPECT_NEAR (ItemButtonColours::brightness (c.color), c.brightness, 0.0005) << std::hex << c.color;
    EXPECT_EQ (ItemButtonColours::text (c.color), c.text) << std::hex << c.color;
}

constexpr juce::uint32 kBlack = 0xff000000u, kWhite = 0xffffffffu;

// The two greys sit on either side of the 0.5 limit: 128/255 is 0.502 and gets black, 127/255 is
// 0.498 and gets white. Pure red, the square root of 0.241, falls just short at 0.491.
INSTANTIATE_TEST_SUITE_P (Colours, ItemText, ::testing::Values (
    TextCase { 0x808080u, 0.502, kBlack },
    TextCase { 0x7f7f7fu, 0.498, kWhite },
    TextCase { 0xff0000u, 0.491, kWhite },
    TextCase { 0x00ff00u, 0.831, kBlack },
    TextCase { 0xffff00u, 0.965, kBlack },
    TextCase { 0x0000ffu, 0.261, kWhite },
    TextCase { 0x000000u, 0.0, kWhite },
    TextCase { 0xffffffu, 1.0, kBlack },
    TextCase { 0x00808080u, 0.502, kBlack }));   // the alpha byte plays no part

// An alpha already in the value is replaced, not blended: 0x80ff0000 turns into 0xffff0000 with
// the colour bytes untouched.
TEST (ItemButtonColours, FillIsAlwaysOpaque)
{
    EXPECT_EQ (ItemButtonColours::fill (0x80ff0000u), 0xffff0000u);
    EXPECT_EQ (ItemButtonColours::fill (0u), 0xff000000u);
    EXPECT_EQ (ItemButtonColours::fill (0x123456u), 0xff123456u);
}

} // namespace

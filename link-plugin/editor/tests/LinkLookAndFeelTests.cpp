// The link look and feel drawn into images: popup panel and rows, the invisible combo box
// frame, the corner resizer and the embedded typeface.
#include "TolvaneLinkCustomLookAndFeel.h"

#include "testkit/GuiTestSupport.h"

#include <gtest/gtest.h>
#include <thread>

namespace {

using juce::Colour;
using LnF = TolvaneLinkCustomLookAndFeel;

// The fill under every row drawn here. Expected colours are built by laying a translucent colour
// over it with overlaidWith, as the drawing itself blends them.
const Colour body (LnF::kMenuBody);

// The temporary Graphics is destroyed at the end of its statement, so the fill is complete before
// the image is returned.
juce::Image filled (int w, int h, Colour colour)
{
    juce::Image image (juce::Image::ARGB, w, h, true);
    juce::Graphics (image).fillAll (colour);
    return image;
}

// Stops at the first match, and an empty area gives false. Checks that want a colour use a small
// tolerance, while checks that a colour is absent use a large one, so that near misses count
// against them too.
bool anyPixelClose (const juce::Image& image, juce::Rectangle<int> area, Colour wanted, int tolerance)
{
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (testkit::coloursClose (image.getPixelAt (x, y), wanted, tolerance))
                return true;
    return false;
}

// The brightest green in `area`: how strongly text or a tick was drawn.
int maxGreen (const juce::Image& image, juce::Rectangle<int> area)
{
    // Starting from 0 means an empty area reads as 0, the same as black.
    int best = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            best = juce::jmax (best, (int) image.getPixelAt (x, y).getGreen());
    return best;
}

TEST (LinkLookAndFeel, PopupPanelHasTransparentCornersADarkBodyAndATwoPixelBorder)
{
    LnF lf;
    // JUCE makes a popup window opaque when this colour is opaque, and the rounded corners would
    // then have a solid fill behind them.
    EXPECT_EQ (lf.findColour (juce::PopupMenu::backgroundColourId), juce::Colours::transparentBlack);

    // The image starts fully transparent, so a corner pixel that the panel leaves alone still
    // reads 0x00000000.
    juce::Image image (juce::Image::ARGB, 200, 100, true);
    {
        // The Graphics lives in its own block so that drawing has ended before any pixel is read;
        // the tests below do the same.
        juce::Graphics g (image);
        lf.drawPopupMenuBackground (g, 200, 100);
    }
    const auto border = body.overlaidWith (Colour (LnF::kMenuBorder));
    struct Probe { int x, y; Colour colour; const char* what; };
    // In a 200 x 100 panel the last column is 199 and the last row 99. Rows 0 and 1 must show the
    // border and row 3 the body again, which fixes the border's width.
    const Probe probes[] {
        { 0, 0, Colour (0x00000000), "top-left corner" },
        { 2, 2, Colour (0x00000000), "inside the corner's square, outside the radius" },
        { 199, 99, Colour (0x00000000), "bottom-right corner" },
        { 197, 1, Colour (0x00000000), "top-right corner" },
        { 100, 50, body, "body" },
        { 100, 0, border, "top border, outer row" },
        { 100, 1, border, "top border, inner row" },
        { 100, 3, body, "below the border" },
        { 0, 50, border, "left border" },
        { 1, 50, border, "left border, inner column" },
        { 199, 50, border, "right border" },
        { 100, 99, border, "bottom border" },
    };
    for (const auto& p : probes)
        EXPECT_TRUE (testkit::coloursClose (image.getPixelAt (p.x, p.y), p.colour, 3))
            << p.what << ": " << image.getPixelAt (p.x, p.y).toDisplayString (true) << " wanted " << p.colour.toDisplayString (true);
}

TEST (LinkLookAndFeel, HighlightedRowHasAMintBandAndMintText)
{
    LnF lf;
    auto image = filled (200, 30, body);
    {
        juce::Graphics g (image);
        // The five flags are, in order: separator, active, highlighted, ticked, has a sub-menu.
        lf.drawPopupMenuItem (g, { 0, 0, 200, 30 }, false, true, true, false, false, "SOURCE A", {}, nullptr, nullptr);
    }
    const auto band = body.overlaidWith (Colour (LnF::kHighlightBand));
    EXPECT_TRUE (testkit::coloursClose (image.getPixelAt (0, 0), body, 1)) << "the band is inset by 1";
    EXPECT_TRUE (testkit::coloursClose (image.getPixelAt (199, 29), body, 1));
    EXPECT_TRUE (testkit::coloursClose (image.getPixelAt (1, 1), band, 2)) << image.getPixelAt (1, 1).toDisplayString (true);
    // An inset of 1 in a 200 x 30 row leaves x 1 to 198 and y 1 to 28, so this is the band's last
    // pixel and (199, 29) above lies just outside it.
    EXPECT_TRUE (testkit::coloursClose (image.getPixelAt (198, 28), band, 2));
    EXPECT_TRUE (testkit::coloursClose (image.getPixelAt (190, 15), band, 2)) << "no text at the right";
    // Fully covered text pixels carry the highlight text colour.
    EXPECT_TRUE (anyPixelClose (image, { 20, 2, 120, 26 }, band.overlaidWith (Colour (LnF::kHighlightText)), 4));
}

TEST (LinkLookAndFeel, DisabledRowIsHalfBrightAndGetsNoBand)
{
    LnF lf;
    const auto text = lf.findColour (juce::PopupMenu::textColourId);
    // The highlighted flag must make no difference to a disabled row, so both states go through
    // the same checks.
    for (const bool highlighted : { false, true })
    {
        SCOPED_TRACE (highlighted ? "mouse over" : "idle");
        auto image = filled (200, 30, body);
        {
            juce::Graphics g (image);
            lf.drawPopupMenuItem (g, { 0, 0, 200, 30 }, false, false, highlighted, false, false, "SOURCE B", {}, nullptr, nullptr);
        }
        // On an enabled highlighted row this pixel belongs to the band.
        EXPECT_TRUE (testkit::coloursClose (image.getPixelAt (1, 1), body, 1));
        EXPECT_TRUE (anyPixelClose (image, { 20, 2, 120, 26 }, body.overlaidWith (text.withMultipliedAlpha (0.5f)), 4));
        EXPECT_FALSE (anyPixelClose (image, { 20, 2, 120, 26 }, body.overlaidWith (text), 30)) << "never full brightness";
    }

    // The same row enabled draws at full brightness.
    auto image = filled (200, 30, body);
    {
        juce::Graphics g (image);
        lf.drawPopupMenuItem (g, { 0, 0, 200, 30 }, false, true, false, false, false, "SOURCE B", {}, nullptr, nullptr);
    }
    // Finding the full colour with the same text and area shows that its absence above comes from
    // the disabled state, not from a badly placed probe.
    EXPECT_TRUE (anyPixelClose (image, { 20, 2, 120, 26 }, body.overlaidWith (text), 4));
}

TEST (LinkLookAndFeel, TickUsesTheRowColourAndSeparatorIsOneFaintLine)
{
    LnF lf;
    const Colour custom (0xffff8800);
    auto ticked = filled (200, 30, body);
    auto plain = filled (200, 30, body);
    {
        juce::Graphics g (ticked);
        // The text is empty, so the tick is the only thing that can put the custom colour into the
        // row.
        lf.drawPopupMenuItem (g, { 0, 0, 200, 30 }, false, true, false, true, false, "", {}, nullptr, &custom);
        juce::Graphics h (plain);
        lf.drawPopupMenuItem (h, { 0, 0, 200, 30 }, false, true, false, false, false, "", {}, nullptr, &custom);
    }
    // Covers x 5 to 28. By the sum iconOf uses in the window tests, a 200 x 30 row has its tick in
    // x 6 to 25.
    const juce::Rectangle<int> iconArea (5, 1, 24, 28);
    EXPECT_TRUE (anyPixelClose (ticked, iconArea, custom, 4));
    // No pixel is greener than the fill, so the row without a tick left the icon area dark.
    EXPECT_EQ (maxGreen (plain, iconArea), body.getGreen());

    auto separator = filled (200, 11, body);
    {
        juce::Graphics g (separator);
        lf.drawPopupMenuItem (g, { 0, 0, 200, 11 }, true, true, false, false, false, {}, {}, nullptr, nullptr);
    }
    // Alpha 0x4c is 76 / 255, so the line is the text colour at about 30 %.
    const auto line = body.overlaidWith (lf.findColour (juce::PopupMenu::textColourId).withAlpha ((juce::uint8) 0x4c));
    EXPECT_TRUE (testkit::coloursClose (separator.getPixelAt (100, 5), line, 2)) << separator.getPixelAt (100, 5).toDisplayString (true);
    EXPECT_TRUE (testkit::coloursClose (separator.getPixelAt (5, 5), line, 2));
    // The pixels above and below show that the line is one pixel thick, in the middle of the 11
    // pixel row. Those at x 4 and 195 show that it stops 5 pixels short of either side.
    for (const auto& [x, y] : { std::pair { 100, 4 }, { 100, 6 }, { 4, 5 }, { 195, 5 } })
        EXPECT_TRUE (testkit::coloursClose (separator.getPixelAt (x, y), body, 1)) << x << "," << y;
}

TEST (LinkLookAndFeel, ComboBoxFrameAndCornerResizerDrawNothing)
{
    LnF lf;
    juce::ComboBox box;
    juce::Image image (juce::Image::ARGB, 256, 34, true);
    {
        juce::Graphics g (image);
        // Both calls pass the pressed, hovered or dragged state as true, so the check covers the
        // states in which a control would normally draw the most.
        lf.drawComboBox (g, 256, 34, true, 220, 0, 36, 34, box);
        lf.drawCornerResizer (g, 18, 18, true, true);
    }
    // ASSERT ends the test at the first stray pixel; EXPECT could report up to 256 * 34 = 8704 of
    // them.
    for (int y = 0; y < 34; ++y)
        for (int x = 0; x < 256; ++x)
            ASSERT_EQ (image.getPixelAt (x, y).getAlpha(), 0) << x << "," << y;
}

TEST (LinkLookAndFeel, FontsUseTheEmbeddedTypeface)
{
    LnF lf;
    juce::ComboBox box;
    juce::Label value, diagnostic;
    value.setFont (juce::Font (16.0f));
    // A label with a foreign face shows that getLabelFont replaces the typeface but keeps the
    // label's own height, here 15 beside 16 for the other label.
    diagnostic.setFont (juce::Font ("Some Other Face", 15.0f, juce::Font::plain));

    const auto comboFont = lf.getComboBoxFont (box);
    EXPECT_FLOAT_EQ (comboFont.getHeight(), 16.0f);
    EXPECT_EQ (comboFont.getTypefaceName(), "Sora");
    EXPECT_FLOAT_EQ (lf.getLabelFont (value).getHeight(), 16.0f);
    EXPECT_FLOAT_EQ (lf.getLabelFont (diagnostic).getHeight(), 15.0f);
    EXPECT_EQ (lf.getLabelFont (diagnostic).getTypefaceName(), "Sora");

    // One typeface per process, whoever asks first.
    juce::Typeface::Ptr fromThreads[2];
    // Each thread writes its own array slot and both are joined before the slots are read, so the
    // test itself shares nothing unguarded.
    std::thread a ([&] { fromThreads[0] = LnF::getEmbeddedTypeface(); });
    std::thread b ([&] { fromThreads[1] = LnF::getEmbeddedTypeface(); });
    a.join();
    b.join();
    EXPECT_EQ (fromThreads[0].get(), fromThreads[1].get());
    // Needed beside the comparison above, since two null pointers would also be equal.
    EXPECT_NE (fromThreads[0].get(), nullptr);
}

} // namespace

/*
 * Pins the exact colours of the palette constants and of two look-and-feel classes, then builds an
 * about box from the streaming values and checks its size, layout, texts and background image.
 * Colours are compared as packed ARGB numbers, so a change in alpha alone fails too. The two tests
 * share no state and can run in either order.
 */
#include "tavisk_gui/ApplicationHostCustomLookAndFeel.h"
#include "tavisk_gui/CustomLookAndFeel.h"
#include "tavisk_gui/GuiPalette.h"
#include "tavisk_gui/TaviskAboutBox.h"
#include "testkit/GuiTestSupport.h"

#include <gtest/gtest.h>

namespace {

using Host = CApplicationHostCustomLookAndFeel;
using Own = CCustomLookAndFeel;

TEST (Palette, Values)
{
    // Rows such as 0x00ececec have zero alpha and would draw nothing, yet their RGB part is still
    // compared.
    const struct { const char* name; juce::Colour colour; juce::uint32 argb; } table[] = {
        { "kBgColourTop", kBgColourTop, 0xff222222 },
        { "kBgColourBottom", kBgColourBottom, 0xee000000 },
        { "kOutlineColourTop", kOutlineColourTop, 0xbbffffff },
        { "kOutlineColourBottom", kOutlineColourBottom, 0xbb888888 },
        { "s_colorFullTransparent", Own::s_colorFullTransparent, 0x00000000 },
        { "s_colorEditableBackground", Own::s_colorEditableBackground, 0xff253646 },
        { "s_colorWindowBackground", Own::s_colorWindowBackground, 0x00ececec },
        { "s_colorText", Own::s_colorText, 0xffbec5cc },
        { "s_colorButtonText", Own::s_colorButtonText, 0x00ececec },
        { "s_colorButtonBackground", Own::s_colorButtonBackground, 0xff2085b4 },
        { "s_colorButtonToggleOff", Own::s_colorButtonToggleOff, 0xffdddddd },
        { "host s_colorFullTransparent", Host::s_colorFullTransparent, 0x00000000 },
        { "host s_colorEditableBackground", Host::s_colorEditableBackground, 0xff253646 },
        { "host s_colorWindowBackground", Host::s_colorWindowBackground, 0x00ececec },
        { "host s_colorButtonText", Host::s_colorButtonText, 0x00ececec },
        { "host s_colorButtonBackground", Host::s_colorButtonBackground, 0xff2085b4 },
        { "host s_colorButtonToggleOff", Host::s_colorButtonToggleOff, 0xffdddddd },
    };
    // EXPECT_EQ carries on after a mismatch, so one run reports each wrong row by its name.
    for (const auto& row : table)
        EXPECT_EQ (row.colour.getARGB(), row.argb) << row.name;
}

TEST (TaviskAboutBox, StreamingValues)
{
    CAboutBox box (TaviskAboutBoxValues());
    EXPECT_EQ (box.getWidth(), 376);
    EXPECT_EQ (box.getHeight(), 445);
    EXPECT_EQ (box.GetVersionLabel().getText(), "Version: 1.1.7");
    // The right edge is 184 + 176 = 360, which leaves 16 pixels to the box's width of 376.
    EXPECT_EQ (box.GetVersionLabel().getBounds(), juce::Rectangle<int> (184, 400, 176, 24));
    EXPECT_EQ (box.GetVersionLabel().findColour (juce::Label::textColourId).getARGB(), 0xff3e3e3eu);
    EXPECT_EQ (box.GetLinkButton().getBounds(), juce::Rectangle<int> (8, 8, 360, 40));
    EXPECT_TRUE (box.GetLinkButton().getButtonText().isEmpty());
    // toString (false) leaves out the URL's GET parameters, so the tooltip must lack them too.
    EXPECT_EQ (box.GetLinkButton().getTooltip(), box.GetLinkButton().getURL().toString (false));
    // Stops the test here on an invalid image, whose size checks would only repeat the failure.
    ASSERT_TRUE (box.GetBackground().isValid());
    EXPECT_EQ (box.GetBackground().getWidth(), 913);
    EXPECT_EQ (box.GetBackground().getHeight(), 1080);
}

} // namespace

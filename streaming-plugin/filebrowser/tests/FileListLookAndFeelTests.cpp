// The browser's look-and-feels: colours, button fonts, and entry captions drawn on the left.
#include "filebrowser/FileButtonLookAndFeel.h"
#include "filebrowser/FileListLookAndFeel.h"

#include <gtest/gtest.h>
#include <testkit/GuiTestSupport.h>

namespace {

// The top byte is the alpha over plain white: 0x66 is 40 %, 0x1a about 10 %, 0x33 20 % and 0xcc 80
// %.
TEST (FileListLookAndFeel, SetsTranslucentWhiteColours)
{
    FileListLookAndFeel lf;
    EXPECT_EQ (lf.findColour (juce::ScrollBar::thumbColourId).getARGB(), 0x66ffffffu);
    EXPECT_EQ (lf.findColour (juce::TextButton::buttonColourId).getARGB(), 0x1affffffu);
    EXPECT_EQ (lf.findColour (juce::TextButton::buttonOnColourId).getARGB(), 0x33ffffffu);
    EXPECT_EQ (lf.findColour (juce::TextButton::textColourOffId).getARGB(), 0xccffffffu);
    EXPECT_EQ (lf.findColour (juce::TextButton::textColourOnId).getARGB(), 0x1affffffu);
}

// The font depends on the height passed in, not on the button's own size, so a button without
// bounds will do. Both look-and-feels must agree, or captions of entries and other buttons would
// differ in size.
TEST (FileListLookAndFeel, ButtonFontIsHalfTheButtonHeight)
{
    FileListLookAndFeel lf;
    FileButtonLookAndFeel itemLf;
    juce::TextButton button;
    EXPECT_FLOAT_EQ (lf.getTextButtonFont (button, 30).getHeight(), 15.0f);
    EXPECT_FLOAT_EQ (lf.getTextButtonFont (button, 50).getHeight(), 25.0f);
    EXPECT_FLOAT_EQ (itemLf.getTextButtonFont (button, 50).getHeight(), 25.0f);
    EXPECT_FALSE (lf.getTextButtonFont (button, 50).isBold());
}

// An opaque black stand under a button, so snapshots show the caption as it looks on screen.
struct BlackStand : juce::Component
{
    void paint (juce::Graphics& g) override { g.fillAll (juce::Colours::black); }
};

// Columns that hold text pixels (white caption on black), away from the button's outline.
juce::Range<int> textColumns (const juce::Image& image)
{
    int first = -1, last = -1;
    // Three pixels on every side are left out so the outline is not taken for text. The lowest
    // byte is blue, which is enough to tell white from black.
    for (int x = 3; x < image.getWidth() - 3; ++x)
        for (int y = 3; y < image.getHeight() - 3; ++y)
            if ((testkit::pixelAt (image, x, y) & 0xffu) > 0x80u)
            {
                // Columns are visited from left to right: the first hit fixes the start and each
                // later one moves the end. One bright pixel settles a column.
                if (first < 0)
                    first = x;
                last = x;
                break;
            }
    // The end of a juce::Range is exclusive, hence the added one.
    return { first, last + 1 };
}

TEST (FileButtonLookAndFeel, DrawsTheCaptionOnTheLeft)
{
    FileListLookAndFeel listLf;
    FileButtonLookAndFeel itemLf;

    // Draws the same caption at the same size and in the same colours with either look-and-feel,
    // so that only the caption's placement can differ.
    auto render = [] (juce::LookAndFeel& lf)
    {
        BlackStand stand;
        juce::TextButton button ("ab");
        stand.addAndMakeVisible (button);
        button.setLookAndFeel (&lf);
        button.setColour (juce::TextButton::buttonColourId, juce::Colours::black);
        button.setColour (juce::TextButton::textColourOffId, juce::Colours::white);
        stand.setBounds (0, 0, 300, 50);
        button.setBounds (0, 0, 300, 50);
        auto image = testkit::snapshot (stand);
        button.setLookAndFeel (nullptr);
        return image;
    };

    const auto left = textColumns (render (itemLf));
    const auto centred = textColumns (render (listLf));
    ASSERT_FALSE (left.isEmpty());
    ASSERT_FALSE (centred.isEmpty());
    EXPECT_LT (left.getStart(), 30);          // the indent is at most 15
    EXPECT_GT (centred.getStart(), 120);      // the plain look centres it
    // Nearly equal widths show that the caption was moved, not shortened or scaled; two pixels
    // allow for smoothing at the edges.
    EXPECT_NEAR (left.getLength(), centred.getLength(), 2);
}

TEST (FileButtonLookAndFeel, DimsTheCaptionOfADisabledButton)
{
    FileButtonLookAndFeel itemLf;
    BlackStand parent;
    juce::TextButton button ("W");
    parent.addAndMakeVisible (button);
    button.setLookAndFeel (&itemLf);
    button.setColour (juce::TextButton::buttonColourId, juce::Colours::black);
    button.setColour (juce::TextButton::textColourOffId, juce::Colours::white);
    parent.setBounds (0, 0, 200, 50);
    button.setBounds (0, 0, 200, 50);

    // Takes the brightest inner pixel, so the softer edges of the letter do not matter.
    auto brightest = [&]
    {
        const auto image = testkit::snapshot (parent);
        juce::uint32 best = 0;
        for (int x = 3; x < image.getWidth() - 3; ++x)
            for (int y = 3; y < image.getHeight() - 3; ++y)
                best = juce::jmax (best, testkit::pixelAt (image, x, y) & 0xffu);
        return best;
    };

    const auto enabled = brightest();
    parent.setEnabled (false);   // a disabled parent dims it too
    const auto disabled = brightest();
    button.setLookAndFeel (nullptr);

    // White text reads close to 0xff when enabled. The two bounds for the disabled state ask for a
    // caption that is clearly dimmer but still visible; half-opaque white on black would be about
    // 0x80.
    EXPECT_GT (enabled, 0xf0u);
    EXPECT_LT (disabled, 0xa0u);
    EXPECT_GT (disabled, 0x40u);
}

} // namespace

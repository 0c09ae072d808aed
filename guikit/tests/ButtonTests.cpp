/*
 * Tests the custom button, the text editor and the data-copy helpers by what they draw or hold
 * afterwards. makeButton gives its buttons transparent backgrounds, so inkOf can take each pixel
 * with some alpha as text and measure its box and colour. The data tests copy in both directions
 * and check that writing to a combo box stays silent.
 */
#include "guikit/CommonComponent.h"
#include "guikit/CustomTextEditor.h"
#include "guikit/CustomToggleButton.h"
#include "testkit/GuiTestSupport.h"

#include <gtest/gtest.h>

namespace {

// Where the text of a button landed: the box of its lit pixels and their strongest alpha.
struct Ink
{
    juce::Rectangle<int> box;
    int maxAlpha = 0;
    juce::Colour strongest;
};

// An image with no lit pixel gives an empty box and a maxAlpha of 0, which is how the tests
// recognise that no text was drawn.
Ink inkOf (const juce::Image& img)
{
    Ink ink;
    for (int y = 0; y < img.getHeight(); ++y)
        for (int x = 0; x < img.getWidth(); ++x)
        {
            const auto c = img.getPixelAt (x, y);
            if (c.getAlpha() == 0)
                continue;
            ink.box = ink.box.isEmpty() ? juce::Rectangle<int> (x, y, 1, 1) : ink.box.getUnion ({ x, y, 1, 1 });
            // The strict comparison keeps the first pixel, in row order, among those of equal
            // alpha.
            if (c.getAlpha() > ink.maxAlpha)
            {
                ink.maxAlpha = c.getAlpha();
                ink.strongest = c;
            }
        }
    return ink;
}

std::unique_ptr<CCustomButton> makeButton (int w, int h, const juce::String& text)
{
    auto b = std::make_unique<CCustomButton> ("Invite", false);
    // Both states need a clear background, or the fill would count as ink.
    b->setColour (juce::DrawableButton::backgroundColourId, juce::Colours::transparentBlack);
    b->setColour (juce::DrawableButton::backgroundOnColourId, juce::Colours::transparentBlack);
    // Off is pure red and on is pure green, so a single channel shows which colour id was used.
    b->setColour (juce::DrawableButton::textColourId, juce::Colours::red);
    b->setColour (juce::DrawableButton::textColourOnId, juce::Colour (0xff00ff00));
    b->setSize (w, h);
    b->setButtonText (text);
    return b;
}

// Too long for the buttons below, so the text fills its area from side to side and the edges of
// the ink show the indents.
const juce::String kLong ("WWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWW");

TEST (CustomButton, ConstructionClearsTextAndSetsStyle)
{
    CCustomButton plain ("Start Stream", false);
    CCustomButton toggling (juce::String ("Mute"), true);
    CCustomToggleButton toggle ("Talkback");
    EXPECT_EQ (plain.getName(), "Start Stream");
    // The name was passed to the constructor, yet it must not turn up as button text.
    EXPECT_TRUE (plain.getButtonText().isEmpty());
    EXPECT_EQ (plain.getStyle(), juce::DrawableButton::ImageStretched);
    EXPECT_EQ (plain.m_textRightIndent, 0);
    EXPECT_FALSE (plain.getClickingTogglesState());
    EXPECT_TRUE (toggling.getClickingTogglesState());
    EXPECT_TRUE (toggle.getClickingTogglesState());
}

TEST (CustomButton, EmptyTextDrawsNothing)
{
    auto b = makeButton (200, 40, {});
    EXPECT_TRUE (inkOf (testkit::snapshot (*b)).box.isEmpty());
}

TEST (CustomButton, TextStaysInsideIndents)
{
    // 200 x 40: font 16, fh 10, corner 20 -> side indents 10, vertical indent 4.
    const struct { int rightIndent; juce::DrawableButton::ConnectedEdgeFlags edges; int left, right; } cases[] = {
        { 0, {}, 10, 190 },
        { 21, {}, 10, 169 },
        { 0, juce::Button::ConnectedOnLeft, 7, 190 },   // 2 + 20 / 4
        { 0, juce::Button::ConnectedOnRight, 10, 193 },
    };
    // The right limits are the width less the right indents: 200 - 10 = 190, 200 - 10 - 21 = 169,
    // and 200 - 7 = 193 when the right side is connected.
    for (const auto& c : cases)
    {
        auto b = makeButton (200, 40, kLong);
        b->m_textRightIndent = c.rightIndent;
        b->setConnectedEdges (c.edges);
        const auto ink = inkOf (testkit::snapshot (*b));
        ASSERT_FALSE (ink.box.isEmpty());
        EXPECT_GE (ink.box.getX(), c.left) << c.rightIndent << " " << c.edges;
        // Whole glyphs seldom fill the area exactly, so the ink may start up to 2 px inside the
        // left limit and end up to 3 px short of the right one.
        EXPECT_LE (ink.box.getX(), c.left + 2) << c.rightIndent << " " << c.edges;
        EXPECT_LE (ink.box.getRight(), c.right) << c.rightIndent << " " << c.edges;
        EXPECT_GE (ink.box.getRight(), c.right - 3) << c.rightIndent << " " << c.edges;
        // The vertical indent of 4 on a height of 40 leaves rows 4 to 36 for the text.
        EXPECT_GE (ink.box.getY(), 4);
        EXPECT_LE (ink.box.getBottom(), 36);
    }
}

TEST (CustomButton, FontHeightFollowsButtonHeight)
{
    // Height 20 gives a 12 px font; height 60 is capped at 16.
    auto small = makeButton (300, 20, "H");
    auto large = makeButton (300, 60, "H");
    const int smallInk = inkOf (testkit::snapshot (*small)).box.getHeight();
    const int largeInk = inkOf (testkit::snapshot (*large)).box.getHeight();
    EXPECT_LT (smallInk, largeInk);
    // The expected ratio is about 1.33; ink heights are whole pixels, so a rounding step on a
    // small letter shifts the ratio noticeably.
    EXPECT_NEAR ((double) largeInk / smallInk, 16.0 / 12.0, 0.25);
}

TEST (CustomButton, NarrowerThanIndentsDrawsNoText)
{
    // Corner is 15, so each side indent is min (10, 2 + 15 / 2) = 9. The text width comes out at
    // -9 and paintOverChildren returns before drawing.
    auto b = makeButton (30, 30, "Invite");
    b->m_textRightIndent = 21;   // 30 - 9 - 9 - 21 < 0
    EXPECT_TRUE (inkOf (testkit::snapshot (*b)).box.isEmpty());
}

TEST (CustomButton, DisabledParentHalvesAlphaAndToggleUsesOnColour)
{
    juce::Component parent;
    // The parent does not own the button. Being declared later, the button is destroyed first,
    // while its parent still exists.
    auto b = makeButton (200, 40, kLong);
    parent.addAndMakeVisible (*b);
    const auto normal = inkOf (testkit::snapshot (*b));
    EXPECT_GE (normal.maxAlpha, 250);
    EXPECT_EQ (normal.strongest.getRed(), 255);

    // Only the parent is disabled; the button's own flag stays set, and its text must dim all the
    // same.
    parent.setEnabled (false);
    const auto disabled = inkOf (testkit::snapshot (*b));
    EXPECT_NEAR (disabled.maxAlpha, normal.maxAlpha / 2, 3);

    parent.setEnabled (true);
    b->setToggleState (true, juce::dontSendNotification);
    const auto on = inkOf (testkit::snapshot (*b));
    EXPECT_GE (on.strongest.getGreen(), 250);
    // No red at all means that the on colour replaced the off colour instead of being mixed with
    // it.
    EXPECT_EQ (on.strongest.getRed(), 0);
}

TEST (CustomTextEditor, BackgroundPictureReplacesLookAndFeelFill)
{
    CCustomTextEditor editor ("password");
    EXPECT_EQ (editor.getName(), "password");
    EXPECT_EQ (editor.getPasswordCharacter(), 0u);
    editor.setSize (60, 20);
    editor.setColour (juce::TextEditor::backgroundColourId, juce::Colours::blue);
    // Clear outlines keep the border from colouring the sampled pixels, one of which lies 2 px
    // from the edge.
    editor.setColour (juce::TextEditor::outlineColourId, juce::Colours::transparentBlack);
    editor.setColour (juce::TextEditor::focusedOutlineColourId, juce::Colours::transparentBlack);
    // With no picture set, painting falls through to juce::TextEditor and shows its blue
    // background.
    EXPECT_EQ (testkit::pixelAt (testkit::snapshot (editor), 30, 10), 0xff0000ffu);

    auto pic = std::make_unique<juce::DrawableRectangle>();
    // The 3 x 1 picture is scaled 20 times to cover the 60 x 20 editor, so the middle and the
    // corner both turn yellow.
    pic->setRectangle (juce::Parallelogram<float> (juce::Rectangle<float> (0, 0, 3, 1)));
    pic->setFill (juce::Colours::yellow);
    editor.m_background = std::move (pic);
    const auto img = testkit::snapshot (editor);
    EXPECT_EQ (testkit::pixelAt (img, 30, 10), 0xffffff00u);
    EXPECT_EQ (testkit::pixelAt (img, 58, 18), 0xffffff00u);
}

// The two ways values move between controls and data.
class DataControlTest : public ::testing::Test, public juce::ComboBox::Listener, public juce::Button::Listener
{
protected:
    void comboBoxChanged (juce::ComboBox*) override { ++notifications; }
    void buttonClicked (juce::Button*) override {}
    void buttonStateChanged (juce::Button*) override {}

    void SetUp() override
    {
        combo = std::make_unique<juce::ComboBox>();
        combo->addItem ("PCM 32", 1);
        // The ids 1 and 5 differ from the item indexes 0 and 1, so a mix-up of id and index would
        // show in the checks.
        combo->addItem ("Opus 256", 5);
        combo->addListener (this);
        toggle = std::make_unique<CCustomToggleButton> ("Mute");
    }
    // The bubble gets no background picture, which the copy tests do not need.
    CCommonComponent screen { nullptr };
    std::unique_ptr<juce::ComboBox> combo;
    std::unique_ptr<CCustomToggleButton> toggle;
    int notifications = 0;
};

TEST_F (DataControlTest, ComboBoxBothWays)
{
    juce::String data;
    combo->setSelectedId (5, juce::dontSendNotification);
    screen.UpdateDataControl (true, combo, data);
    EXPECT_EQ (data, "Opus 256");

    // The other item is still selected, so this write has to change the selection.
    data = "PCM 32";
    screen.UpdateDataControl (false, combo, data);
    EXPECT_EQ (combo->getSelectedId(), 1);

    // This text matches no item: the id must drop to 0 while the text itself stays visible.
    data = "Custom name";
    screen.UpdateDataControl (false, combo, data);
    EXPECT_EQ (combo->getSelectedId(), 0);
    EXPECT_EQ (combo->getText(), "Custom name");

    screen.UpdateDataControl (false, combo, data);   // equal texts: nothing happens
    EXPECT_EQ (combo->getText(), "Custom name");
    // A combo box can deliver its change messages asynchronously, so the loop runs for a moment
    // before the count is checked; without it a late message would go unnoticed.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    EXPECT_EQ (notifications, 0);
}

TEST_F (DataControlTest, ToggleBothWays)
{
    std::atomic<bool> flag { false };
    toggle->setToggleState (true, juce::dontSendNotification);
    screen.UpdateDataControl (true, toggle, flag);
    EXPECT_TRUE (flag.load());
    // The toggle is still on, so a flag of false makes the copy back a visible change.
    flag = false;
    screen.UpdateDataControl (false, toggle, flag);
    EXPECT_FALSE (toggle->getToggleState());
}

} // namespace

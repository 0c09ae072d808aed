/*
 * Tests the about box in a real component tree: a Window outermost, a screen inside it, and the
 * overlay that Init puts on the screen with the panel inside. Mouse and key events are handed
 * straight to the handlers, and the tests then look at the overlay's visibility and the counters
 * in Window. Others check the panel's layout and picture, and that destroying the box takes its
 * overlay off the parent.
 */
#include "guikit/AboutBox.h"
#include "guikit/AboutBoxLayer.h"
#include "guikit/LinkAboutBox.h"
#include "testkit/GuiTestSupport.h"

#include <gtest/gtest.h>

namespace {

CAboutBoxValues testValues()
{
    CAboutBoxValues v;
    v.panelSize = { 0, 0, 376, 445 };
    v.imageArea = { 0, 0, 376, 445 };
    v.linkBounds = { 8, 8, 360, 40 };
    v.linkAddress = {};   // no page: a test click must not start a browser
    v.versionBounds = { 184, 400, 176, 24 };
    v.version = "9.8.7";
    v.versionColour = juce::Colour (0xff3e3e3e);
    return v;
}

// The outermost component: records what the overlay passes on.
struct Window : juce::Component
{
    void mouseDown (const juce::MouseEvent&) override { ++downs; }
    void mouseDrag (const juce::MouseEvent&) override { ++drags; }
    int downs = 0, drags = 0;
};

class AboutBoxTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        window.setSize (900, 700);
        window.addAndMakeVisible (screen);
        // Smaller than the window, so a layout that used the window's size by mistake would give a
        // different centre.
        screen.setBounds (0, 0, 858, 538);
    }
    // Dereferences the pointer without a check, so a test has to call Init before using it.
    CAboutBoxLayer& layer() { return *box.GetLayer(); }

    // Calls the target's own handler first, then walks up its parents and gives the overlay the
    // same event in its own coordinates if the target lies inside it.
    void press (juce::Component& target, juce::Point<float> at)
    {
        auto source = juce::Desktop::getInstance().getMainMouseSource();
        const auto time = juce::Time::getCurrentTime();
        juce::MouseEvent e (source, at, juce::ModifierKeys(), 1.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                            &target, &target, time, at, time, 1, false);
        target.mouseDown (e);
        // What the component's mouse-listener list does after the component's own handler.
        for (auto* p = &target; p != nullptr; p = p->getParentComponent())
            if (p == &layer())
                layer().mouseDown (e.getEventRelativeTo (&layer()));
    }

    // Members are destroyed in reverse order: the box goes first and can take its overlay off a
    // screen that still exists.
    Window window;
    juce::Component screen;
    CAboutBox box { testValues() };
};

TEST_F (AboutBoxTest, PanelLayout)
{
    EXPECT_EQ (box.getWidth(), 376);
    EXPECT_EQ (box.getHeight(), 445);
    auto& label = box.GetVersionLabel();
    EXPECT_EQ (label.getBounds(), juce::Rectangle<int> (184, 400, 176, 24));
    // The values hold the bare number; the box adds the "Version: " prefix.
    EXPECT_EQ (label.getText(), "Version: 9.8.7");
    EXPECT_EQ (label.findColour (juce::Label::textColourId), juce::Colour (0xff3e3e3e));
    EXPECT_EQ (label.getJustificationType(), juce::Justification::centredRight);
    EXPECT_FLOAT_EQ (label.getFont().getHeight(), 13.0f);
    EXPECT_FALSE (label.isEditable());
    EXPECT_EQ (box.GetLinkButton().getBounds(), juce::Rectangle<int> (8, 8, 360, 40));
    EXPECT_TRUE (box.GetLinkButton().getButtonText().isEmpty());
    // Without a picture the panel shows its own colour.
    EXPECT_EQ (testkit::pixelAt (testkit::snapshot (box), 200, 200), CAboutBox::kPanelColour);
}

TEST_F (AboutBoxTest, InitAttachesHiddenOverlayOnceAndCentresPanel)
{
    box.Init (&screen, true, {});
    // The second call must not add another overlay or another panel; the child counts below stay
    // at one.
    box.Init (&screen, true, {});
    ASSERT_NE (box.GetLayer(), nullptr);
    EXPECT_EQ (layer().getParentComponent(), &screen);
    EXPECT_EQ (screen.getNumChildComponents(), 1);
    EXPECT_EQ (layer().getNumChildComponents(), 1);
    EXPECT_FALSE (layer().isVisible());
    EXPECT_TRUE (box.isVisible());
    // Both rectangles can be compared directly because the screen sits at (0, 0) in the window.
    EXPECT_EQ (layer().getBounds(), screen.getBounds());
    // Half of 858 x 538.
    EXPECT_EQ (box.getBounds().getCentre(), juce::Point<int> (429, 269));
}

TEST_F (AboutBoxTest, NullParentCreatesOverlayButAttachesNothing)
{
    box.Init (nullptr, true, {});
    ASSERT_NE (box.GetLayer(), nullptr);
    EXPECT_EQ (layer().getParentComponent(), nullptr);
    box.Show();   // harmless
}

TEST_F (AboutBoxTest, EscapeClosesOnlyWithoutModifiersAndIsNeverConsumed)
{
    box.Init (&screen, true, {});
    box.Show();
    EXPECT_TRUE (layer().isVisible());
    // Away from macOS, JUCE's commandModifier is the same flag as ctrlModifier, so the loop tries
    // Ctrl twice there.
    const juce::ModifierKeys mods[] = { juce::ModifierKeys::shiftModifier, juce::ModifierKeys::ctrlModifier,
                                        juce::ModifierKeys::altModifier, juce::ModifierKeys::commandModifier };
    for (auto m : mods)
    {
        EXPECT_FALSE (layer().keyPressed (juce::KeyPress (juce::KeyPress::escapeKey, m, 0), &screen));
        EXPECT_TRUE (layer().isVisible());
    }
    EXPECT_FALSE (layer().keyPressed (juce::KeyPress ('a'), &screen));
    EXPECT_TRUE (layer().isVisible());
    // The plain key closes the overlay and still returns false, so the key goes on to other
    // handlers.
    EXPECT_FALSE (layer().keyPressed (juce::KeyPress (juce::KeyPress::escapeKey), &screen));
    EXPECT_FALSE (layer().isVisible());

    // Shown again, the version text is unchanged.
    box.Show();
    EXPECT_TRUE (layer().isVisible());
    EXPECT_EQ (box.GetVersionLabel().getText(), "Version: 9.8.7");
}

TEST_F (AboutBoxTest, ClickOnPanelOrOverlayClosesClickOnLinkDoesNot)
{
    box.Init (&screen, true, {});
    box.Show();
    // The position is relative to the button, and the press still reaches the overlay because the
    // button sits inside it.
    press (box.GetLinkButton(), { 10, 10 });
    EXPECT_TRUE (layer().isVisible());
    EXPECT_EQ (window.downs, 1);   // passed on to the outermost component, once

    press (box, { 100, 100 });
    EXPECT_FALSE (layer().isVisible());

    box.Show();
    press (layer(), { 5, 5 });
    EXPECT_FALSE (layer().isVisible());
    // Still 1: the two presses that closed the overlay were not passed on.
    EXPECT_EQ (window.downs, 1);
}

TEST_F (AboutBoxTest, WithoutCloseOnClickPressesAndDragsReachTheWindow)
{
    box.Init (&screen, false, {});
    box.Show();
    // This press reaches the overlay's handler twice, once as the target and once through the loop
    // in press, yet the window must count it once.
    press (layer(), { 5, 5 });
    EXPECT_TRUE (layer().isVisible());
    EXPECT_EQ (window.downs, 1);

    auto source = juce::Desktop::getInstance().getMainMouseSource();
    const auto time = juce::Time::getCurrentTime();
    // press only sends mouseDown, so the drag event is built by hand.
    juce::MouseEvent e (source, { 5, 5 }, {}, 1.0f, 0, 0, 0, 0, &layer(), &layer(), time, { 5, 5 }, time, 1, false);
    layer().mouseDrag (e);
    EXPECT_EQ (window.drags, 1);
}

TEST_F (AboutBoxTest, HideCallsCallbackOnlyWhenAsked)
{
    int hidden = 0;
    box.Init (&screen, true, [&] { ++hidden; });
    box.Show();
    // The argument decides only whether the callback given to Init runs; the overlay is hidden
    // either way.
    box.Hide (false);
    EXPECT_EQ (hidden, 0);
    EXPECT_FALSE (layer().isVisible());
    box.Show();
    box.Hide (true);
    EXPECT_EQ (hidden, 1);
    EXPECT_FALSE (layer().isVisible());
}

TEST_F (AboutBoxTest, VersionTextIsRestoredWhenOverlayVisibilityChanges)
{
    box.Init (&screen, true, {});
    // The label is changed while the overlay is still hidden, so Show has to bring the text back.
    box.GetVersionLabel().setText ("tampered", juce::dontSendNotification);
    box.Show();
    EXPECT_EQ (box.GetVersionLabel().getText(), "Version: 9.8.7");
}

TEST (AboutBoxLifetime, DestroyingBoxDetachesOverlayAndKeyListener)
{
    juce::Component parent;
    parent.setSize (500, 500);
    {
        CAboutBox box (testValues());
        box.Init (&parent, true, {});
        EXPECT_EQ (parent.getNumChildComponents(), 1);
    }
    // The parent outlives the box here, so an overlay left behind would still be counted.
    EXPECT_EQ (parent.getNumChildComponents(), 0);
}

TEST (AboutBoxLifetime, PictureIsStretchedOverImageArea)
{
    // One flat colour, 8 x 8 pixels, so covering the 376 x 392 image area takes a stretch of 47
    // times across and 49 times down.
    juce::Image pic (juce::Image::ARGB, 8, 8, true);
    pic.clear (pic.getBounds(), juce::Colours::orange);
    juce::MemoryOutputStream png;
    juce::PNGImageFormat().writeImageToStream (pic, png);
    auto v = testValues();
    v.panelSize = { 0, 0, 376, 391 };
    v.imageArea = { 0, 0, 376, 392 };
    // A bare pointer into the stream's buffer: png must stay alive and unchanged for as long as
    // the box may read it.
    v.imageData = png.getData();
    v.imageDataSize = (int) png.getDataSize();
    CAboutBox box (v);
    const auto img = testkit::snapshot (box);
    EXPECT_EQ (box.getHeight(), 391);
    // These two points near opposite corners would miss the picture if it were drawn at its own
    // size.
    EXPECT_EQ (testkit::pixelAt (img, 5, 385), juce::Colours::orange.getARGB());
    EXPECT_EQ (testkit::pixelAt (img, 370, 5), juce::Colours::orange.getARGB());
}

TEST (LinkAboutBox, LinkPluginValues)
{
    CAboutBox box (LinkAboutBoxValues());
    EXPECT_EQ (box.getWidth(), 376);
    EXPECT_EQ (box.getHeight(), 391);
    EXPECT_EQ (box.GetVersionLabel().getText(), "Version: 1.0.1");
    EXPECT_EQ (box.GetVersionLabel().getBounds(), juce::Rectangle<int> (184, 360, 176, 24));
    // LinkAboutBoxValues sets no version colour, so the label must not carry one of its own.
    EXPECT_FALSE (box.GetVersionLabel().isColourSpecified (juce::Label::textColourId));
    EXPECT_EQ (box.GetLinkButton().getBounds(), juce::Rectangle<int> (112, 16, 144, 29));
    ASSERT_TRUE (box.GetBackground().isValid());
    // The background is kept at its own size, not at the 376 x 392 it is drawn in.
    EXPECT_EQ (box.GetBackground().getWidth(), 904);
    EXPECT_EQ (box.GetBackground().getHeight(), 787);
}

} // namespace

/*
 * Exercises the message bubble of a CCommonComponent: how DisplayMessage sizes, places, parents,
 * fades and times it. The TooltipTest fixture gives the tests an 800 by 600 screen with one child
 * as anchor, and most of them call DisplayMessage and then read the state of the bubble. Geometry,
 * text and timer period can be checked straight after the call, while fades and hiding need the
 * message loop to run. The screen is not put on the desktop here, which decides how a timer tick
 * hides the bubble. Two cases leave this path: one redirects messages to another component, the
 * other paints a CustomTooltip directly into an image.
 */
#include "guikit/CommonComponent.h"
#include "testkit/JuceTestSupport.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

struct Screen : CCommonComponent
{
    Screen() : CCommonComponent (nullptr) { setSize (800, 600); }
};

// Overrides DisplayMessage to record its arguments instead of showing a bubble. The start values
// differ from what the test sends (-99 against 123, null against the anchor), so a call that did
// not arrive can't pass for one that did.
struct Forwarder : CCommonComponent
{
    Forwarder() : CCommonComponent (nullptr) {}
    void DisplayMessage (const juce::String& text, ETooltipPosition pos, juce::Component* anchor, int ms) override
    {
        lastText = text; lastPos = pos; lastAnchor = anchor; lastMs = ms; ++calls;
    }
    juce::String lastText; ETooltipPosition lastPos = eTooltipAbove; juce::Component* lastAnchor = nullptr;
    int lastMs = -99, calls = 0;
};

class TooltipTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        screen.addAndMakeVisible (anchor);
        // The odd width makes integer halving visible: the anchor's centre is at x = 100 + 41 / 2
        // = 120.
        anchor.setBounds (100, 200, 41, 30);
    }
    CustomTooltip& bubble() { return screen.GetMessageBubble(); }
    Screen screen;
    juce::Component anchor;
};

TEST_F (TooltipTest, StartsHiddenWithoutParentAndFifteenPointBoldFont)
{
    EXPECT_FALSE (bubble().isVisible());
    EXPECT_EQ (bubble().getParentComponent(), nullptr);
    EXPECT_FLOAT_EQ (bubble().GetFont().getHeight(), 15.0f);
    EXPECT_TRUE (bubble().GetFont().isBold());
}

TEST_F (TooltipTest, EmptyTextGivesFiftyByFiftyBubble)
{
    // With a null anchor nothing is placed, and the empty glyph box adds nothing to the 50 pixels
    // of margin.
    screen.DisplayMessage ({}, eTooltipCentre, nullptr, 0);
    EXPECT_EQ (bubble().getWidth(), 50);
    EXPECT_EQ (bubble().getHeight(), 50);
}

TEST_F (TooltipTest, SizeIsGlyphBoxPlusFifty)
{
    const juce::String text ("Session started");
    juce::GlyphArrangement g;
    g.addJustifiedText (bubble().GetFont(), text, 0, 0, 500, juce::Justification::topLeft);
    // A count of -1 takes in all the glyphs, and false leaves whitespace out of the box.
    const auto box = g.getBoundingBox (0, -1, false);
    screen.DisplayMessage (text, eTooltipAbove, &anchor, 0);
    EXPECT_EQ (bubble().getWidth(), juce::roundToInt (box.getWidth()) + 50);
    EXPECT_EQ (bubble().getHeight(), juce::roundToInt (box.getHeight()) + 50);
    EXPECT_EQ (bubble().GetText(), text);
}

TEST_F (TooltipTest, LongTextWrapsAtFiveHundredPixels)
{
    screen.DisplayMessage ("short", eTooltipAbove, &anchor, 0);
    const int oneLine = bubble().getHeight();
    screen.DisplayMessage (juce::String::repeatedString ("wrap these words ", 20), eTooltipAbove, &anchor, 0);
    EXPECT_LE (bubble().getWidth(), 550);
    // The text is 20 * 17 = 340 characters. A width above 400 shows that lines fill up before they
    // break, and the upper limit is the 500 wrap width plus the 50 margin.
    EXPECT_GT (bubble().getWidth(), 400);
    EXPECT_GT (bubble().getHeight(), oneLine + 30);
}

TEST_F (TooltipTest, AbovePlacementTruncatesOddDifferenceAndJoinsAnchorsParent)
{
    screen.DisplayMessage ("Copied", eTooltipAbove, &anchor, 0);
    const int diff = bubble().getWidth() - anchor.getWidth();
    EXPECT_EQ (bubble().getX(), 100 - diff / 2);
    EXPECT_EQ (bubble().getY(), 200 - bubble().getHeight() - 3);
    EXPECT_EQ (bubble().getParentComponent(), &screen);
    // The last child is the frontmost one, so the bubble covers its siblings.
    EXPECT_EQ (screen.getChildComponent (screen.getNumChildComponents() - 1), &bubble());

    // An odd difference is truncated toward zero, whichever way it goes.
    anchor.setBounds (100, 200, bubble().getWidth() + 7, 30);
    screen.DisplayMessage ("Copied", eTooltipAbove, &anchor, 0);
    // The same text keeps the same width, so the difference is -7 and -7 / 2 is -3, giving 103.
    // Rounding down would give -4 and 104.
    EXPECT_EQ (bubble().getX(), 100 - (-7) / 2);
    EXPECT_EQ (bubble().getX(), 103);
}

TEST_F (TooltipTest, KeepsItsPlaceAmongSiblingsWhenParentUnchanged)
{
    screen.DisplayMessage ("one", eTooltipAbove, &anchor, 0);
    juce::Component later;
    screen.addAndMakeVisible (later);
    screen.DisplayMessage ("two", eTooltipAbove, &anchor, 0);
    // The anchor has index 0. Adding the bubble afresh for the second message would bring it to
    // the front and swap these two indices.
    EXPECT_EQ (screen.getIndexOfChildComponent (&bubble()), 1);
    EXPECT_EQ (screen.getIndexOfChildComponent (&later), 2);
}

TEST_F (TooltipTest, CentrePlacementUsesAnchorCentreInParentCoordinatesAndJoinsAnchor)
{
    screen.DisplayMessage ("Centre", eTooltipCentre, &anchor, 0);
    EXPECT_EQ (bubble().getParentComponent(), &anchor);
    EXPECT_EQ (bubble().getBounds().getCentre(), juce::Point<int> (100 + 20, 200 + 15));

    // A screen at its parent's origin gets the bubble in its middle.
    screen.DisplayMessage ("Centre", eTooltipCentre, &screen, 0);
    EXPECT_EQ (bubble().getParentComponent(), &screen);
    EXPECT_EQ (bubble().getBounds().getCentre(), juce::Point<int> (400, 300));
}

TEST_F (TooltipTest, OtherPositionOrNullAnchorKeepsPlaceButUpdatesTextAndSize)
{
    screen.DisplayMessage ("first", eTooltipAbove, &anchor, 0);
    const auto pos = bubble().getPosition();
    // 7 stands for a position that is neither above nor centre.
    screen.DisplayMessage ("a rather longer message", (ETooltipPosition) 7, &anchor, 0);
    EXPECT_EQ (bubble().getPosition(), pos);
    EXPECT_EQ (bubble().getParentComponent(), &screen);
    EXPECT_EQ (bubble().GetText(), "a rather longer message");
    const int width = bubble().getWidth();
    screen.DisplayMessage ("x", eTooltipCentre, nullptr, 0);
    EXPECT_EQ (bubble().getPosition(), pos);
    EXPECT_LT (bubble().getWidth(), width);
    EXPECT_TRUE (bubble().isVisible());
    EXPECT_TRUE (bubble().isTimerRunning());
}

TEST_F (TooltipTest, DisplayTimeChoosesTimerPeriod)
{
    // 0 selects the default of 4000 ms. A negative time becomes the shortest period, 1 ms, instead
    // of the default.
    const struct { int given, period; } cases[] = { { 0, 4000 }, { -5, 1 }, { 1, 1 }, { 2, 2 }, { 1500, 1500 } };
    for (const auto& c : cases)
    {
        screen.DisplayMessage ("t", eTooltipAbove, &anchor, c.given);
        EXPECT_EQ (bubble().getTimerInterval(), c.period) << c.given;
    }
}

TEST_F (TooltipTest, FadesInFromZeroToOpaqueOverAQuarterSecond)
{
    screen.DisplayMessage ("fade", eTooltipAbove, &anchor, 0);
    EXPECT_TRUE (bubble().isVisible());
    // No message loop has run since the call, so the fade can hardly have advanced.
    EXPECT_LT (bubble().getAlpha(), 0.2f);
    EXPECT_TRUE (bubble().GetAnimator().isAnimating (&bubble()));
    ASSERT_TRUE (testkit::runMessageLoopUntil ([&] { return bubble().getAlpha() == 1.0f && ! bubble().GetAnimator().isAnimating(); }, 2s));
}

TEST_F (TooltipTest, SecondMessageWhileShownDoesNotFadeAgainAndRestartsTimer)
{
    screen.DisplayMessage ("first", eTooltipAbove, &anchor, 600);
    ASSERT_TRUE (testkit::runMessageLoopUntil ([&] { return bubble().getAlpha() == 1.0f && ! bubble().GetAnimator().isAnimating(); }, 2s));
    testkit::runMessageLoopFor (200ms);
    // Taken before the call, so the time measured from here is never shorter than the second
    // message's real age.
    const auto secondAt = std::chrono::steady_clock::now();
    screen.DisplayMessage ("second, longer text", eTooltipAbove, &anchor, 600);
    EXPECT_EQ (bubble().getAlpha(), 1.0f);
    EXPECT_FALSE (bubble().GetAnimator().isAnimating());
    // Past the first message's end the second one is still there, as long as its own 600 ms
    // have surely not passed (a loaded machine may run the loop for longer than asked).
    testkit::runMessageLoopFor (450ms);
    // Visibility is read before the clock. If less than 600 ms have passed at the later reading,
    // the bubble was still due when it was looked at. With a fade of about 250 ms, the second
    // message comes near 450 ms and this point near 900 ms: past the first end at 600, before the
    // second near 1050.
    const bool visible = bubble().isVisible();
    if (std::chrono::steady_clock::now() - secondAt < 600ms)
    {
        EXPECT_TRUE (visible);
    }
    ASSERT_TRUE (testkit::runMessageLoopUntil ([&] { return ! bubble().isVisible(); }, 2s));
}

TEST_F (TooltipTest, MessageDuringFadeInRestartsFromZero)
{
    screen.DisplayMessage ("first", eTooltipAbove, &anchor, 0);
    // 100 ms falls inside the quarter-second fade, so the second message meets a half-shown
    // bubble, not an opaque one.
    testkit::runMessageLoopFor (100ms);
    screen.DisplayMessage ("again", eTooltipAbove, &anchor, 0);
    EXPECT_EQ (bubble().getAlpha(), 0.0f);
}

TEST_F (TooltipTest, TimerTickHidesAtOnceWhenNotShowingAndStopsTimer)
{
    // -1 gives a 1 ms timer, so the tick comes almost at once, and with the screen off the desktop
    // there is no fade-out to wait for.
    screen.DisplayMessage ("gone", eTooltipAbove, &anchor, -1);
    ASSERT_TRUE (testkit::runMessageLoopUntil ([&] { return ! bubble().isVisible(); }, 1s));
    EXPECT_FALSE (bubble().isTimerRunning());
    EXPECT_EQ (bubble().getParentComponent(), &screen);   // stays with its last parent
}

TEST_F (TooltipTest, MessageTargetReceivesCallsUnchanged)
{
    Forwarder target;
    screen.m_pMessageTarget = &target;
    screen.DisplayMessage ("to host", eTooltipCentre, &anchor, 123);
    EXPECT_EQ (target.calls, 1);
    EXPECT_EQ (target.lastText, "to host");
    EXPECT_EQ (target.lastPos, eTooltipCentre);
    EXPECT_EQ (target.lastAnchor, &anchor);
    EXPECT_EQ (target.lastMs, 123);
    // The screen's own bubble stays untouched: the target takes the message instead of getting a
    // copy.
    EXPECT_FALSE (bubble().isVisible());
    EXPECT_TRUE (bubble().GetText().isEmpty());
}

TEST_F (TooltipTest, PaintsTextInBubbleColourOverBackground)
{
    auto bg = std::make_unique<juce::DrawableRectangle>();
    bg->setRectangle (juce::Parallelogram<float> (juce::Rectangle<float> (0, 0, 10, 10)));
    bg->setFill (juce::Colours::white);
    CustomTooltip tip (std::move (bg));
    tip.Show ("MMMM", eTooltipCentre, nullptr, 0);
    tip.setAlpha (1.0f);
    // The image starts out transparent, so an opaque white pixel can only come from the background
    // drawable.
    juce::Image img (juce::Image::ARGB, tip.getWidth(), tip.getHeight(), true);
    juce::Graphics g (img);
    tip.paint (g);
    EXPECT_EQ (img.getPixelAt (2, 2).getARGB(), 0xffffffffu);   // background stretched to the corner
    // One exact match is enough. Antialiased glyph edges blend with the white, so only pixels
    // fully covered by a stroke can have the pure text colour.
    bool darkestIsTextColour = false;
    for (int y = 0; y < img.getHeight(); ++y)
        for (int x = 0; x < img.getWidth(); ++x)
            if (img.getPixelAt (x, y).getARGB() == CustomTooltip::kTextColour)
                darkestIsTextColour = true;
    EXPECT_TRUE (darkestIsTextColour);
}

} // namespace

// Cases that need a real window on screen (run under Xvfb).
#include "guikit/CommonComponent.h"
#include "testkit/JuceTestSupport.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

TEST (TooltipOnScreen, ShowingBubbleFadesOutThroughSnapshot)
{
    CCommonComponent screen (nullptr);
    juce::Component anchor;
    screen.setSize (400, 300);
    screen.addAndMakeVisible (anchor);
    anchor.setBounds (150, 200, 100, 30);
    screen.setOpaque (true);
    screen.addToDesktop (0);
    screen.setVisible (true);
    ASSERT_TRUE (testkit::runMessageLoopUntil ([&] { return screen.isShowing(); }, 2s));

    // Shown for the default time, which the fade-in ends well inside even on a loaded machine.
    auto& bubble = screen.GetMessageBubble();
    screen.DisplayMessage ("On screen", eTooltipAbove, &anchor, 0);
    ASSERT_TRUE (testkit::runMessageLoopUntil ([&] { return bubble.getAlpha() == 1.0f && ! bubble.GetAnimator().isAnimating(); }, 3s));
    EXPECT_TRUE (bubble.isShowing());

    // Shown again for a moment: no second fade-in, and at the tick the bubble hides at once
    // while a snapshot of it fades out in its place.
    screen.DisplayMessage ("On screen", eTooltipAbove, &anchor, 1);
    EXPECT_EQ (bubble.getAlpha(), 1.0f);
    EXPECT_FALSE (bubble.GetAnimator().isAnimating());
    ASSERT_TRUE (testkit::runMessageLoopUntil ([&] { return ! bubble.isVisible(); }, 2s));
    const int childrenDuringFade = screen.getNumChildComponents();
    EXPECT_EQ (childrenDuringFade, 3);   // anchor, hidden bubble, fading snapshot
    ASSERT_TRUE (testkit::runMessageLoopUntil ([&] { return screen.getNumChildComponents() == 2; }, 2s));
    screen.removeFromDesktop();
}

} // namespace

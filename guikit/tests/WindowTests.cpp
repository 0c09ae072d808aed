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

    auto& bubble = screen.GetMessageBubble();
    screen.DisplayMessage ("On screen", eTooltipAbove, &anchor, 300);
    ASSERT_TRUE (testkit::runMessageLoopUntil ([&] { return bubble.getAlpha() == 1.0f && ! bubble.GetAnimator().isAnimating(); }, 2s));
    EXPECT_TRUE (bubble.isShowing());

    // At the tick the bubble hides at once; a snapshot of it fades out in its place.
    ASSERT_TRUE (testkit::runMessageLoopUntil ([&] { return ! bubble.isVisible(); }, 2s));
    const int childrenDuringFade = screen.getNumChildComponents();
    EXPECT_EQ (childrenDuringFade, 3);   // anchor, hidden bubble, fading snapshot
    ASSERT_TRUE (testkit::runMessageLoopUntil ([&] { return screen.getNumChildComponents() == 2; }, 2s));
    screen.removeFromDesktop();
}

} // namespace

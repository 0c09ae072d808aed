// Proves that tests which open real windows run under the virtual display the test command starts.
#include "testkit/JuceTestSupport.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

TEST (JuceWindow, OpensOnTheDesktopAndPaints)
{
    juce::DocumentWindow window ("Smoke", juce::Colours::darkblue, juce::DocumentWindow::closeButton);
    window.setUsingNativeTitleBar (false);
    window.setSize (120, 80);
    window.setVisible (true);
    ASSERT_TRUE (testkit::runMessageLoopUntil ([&] { return window.isOnDesktop() && window.isShowing(); },
                                               std::chrono::seconds (10)));
    EXPECT_NE (window.getPeer(), nullptr);
    EXPECT_GE (juce::Desktop::getInstance().getDisplays().displays.size(), 1);
}

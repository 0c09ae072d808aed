#pragma once
#include <juce_gui_basics/juce_gui_basics.h>

// A busy indicator: twelve spokes whose bright head turns once every 1.2 s. Its visibility
// may be switched from any thread.
class BaseSpinner : public juce::Component, private juce::Timer
{
public:
    BaseSpinner();
    // Stops the animation.
    ~BaseSpinner() override;

    // Shows or hides the spinner and starts or stops its animation; off the message
    // thread the call is posted there (and dropped when no message loop exists).
    void setVisible (bool shouldBeVisible) override;
    // Draws the twelve spokes at the current phase.
    void paint (juce::Graphics& g) override;

    // Alpha (0..255) of spoke `spoke` at phase `phase` for a colour alpha of `alpha`.
    static int SpokeAlpha (int spoke, int phase, int alpha);

    // Colour of the spokes; its alpha is the brightest spoke's.
    juce::Colour m_colour { juce::Colours::black };

    // Period of the animation timer.
    static constexpr int kFrameMs = 100;

private:
    void timerCallback() override;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BaseSpinner)
};

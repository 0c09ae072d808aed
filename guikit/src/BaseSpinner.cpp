/*
 * Draws a ring of twelve fading spokes whose bright head moves with the millisecond clock. Showing
 * the component starts a timer that only asks for a repaint; paint takes the phase from the clock,
 * so no animation state is stored and a late tick cannot make the ring drift.
 */
#include "guikit/BaseSpinner.h"

BaseSpinner::BaseSpinner() = default;

BaseSpinner::~BaseSpinner()
{
    stopTimer();
}

void BaseSpinner::setVisible (bool shouldBeVisible)
{
    if (! juce::MessageManager::existsAndIsCurrentThread())
    {
        if (juce::MessageManager::getInstanceWithoutCreating() == nullptr)
            return;
        // The safe pointer keeps a call that outlives the spinner from reaching it.
        juce::Component::SafePointer<BaseSpinner> safeThis (this);
        juce::MessageManager::callAsync ([safeThis, shouldBeVisible]
        {
            // The call is virtual, so an override runs on the calling thread and again on the
            // message thread.
            if (auto* spinner = safeThis.getComponent())
                spinner->setVisible (shouldBeVisible);
        });
        return;
    }

    juce::Component::setVisible (shouldBeVisible);
    if (shouldBeVisible)
        startTimer (kFrameMs);
    else
        stopTimer();
}

int BaseSpinner::SpokeAlpha (int spoke, int phase, int alpha)
{
    // The double modulo keeps n in 1 to 12 for negative differences too: spoke 0 at phase 1 gives
    // -1, then 11, then 12, which is full alpha.
    const int n = ((spoke - phase) % 12 + 12) % 12 + 1;
    return juce::jmin (255, juce::roundToInt ((double) alpha * n / 12.0));
}

void BaseSpinner::paint (juce::Graphics& g)
{
    const float w = (float) getWidth();
    const float h = (float) getHeight();
    const float radius = 0.4f * juce::jmin (w, h);
    const float thickness = 0.15f * radius;

    juce::Path spoke;
    spoke.addRoundedRectangle (0.4f * radius, -thickness / 2.0f, 0.6f * radius, thickness, thickness / 2.0f);

    const int phase = (int) ((juce::Time::getMillisecondCounter() / 100) % 12);
    for (int i = 0; i < 12; ++i)
    {
        g.setColour (m_colour.withAlpha ((juce::uint8) SpokeAlpha (i, phase, m_colour.getAlpha())));
        g.fillPath (spoke, juce::AffineTransform::rotation ((float) i * juce::MathConstants<float>::pi / 6.0f)
                               .translated (w / 2.0f, h / 2.0f));
    }
}

void BaseSpinner::timerCallback()
{
    repaint();
}

/*
 * A message bubble that sizes itself to its text, attaches to an anchor, fades in and hides when a
 * timer runs out. Show sets the size before placing, because the placement uses the bubble's own
 * width and height. A further Show restarts the timer, so the newer message gets its full time.
 */
#include "guikit/CustomTooltip.h"

CustomTooltip::CustomTooltip (std::unique_ptr<juce::Drawable> background)
    : m_font (15.0f, juce::Font::bold), m_background (std::move (background))
{
    setVisible (false);
}

CustomTooltip::~CustomTooltip()
{
    stopTimer();
    m_animator.cancelAllAnimations (false);
}

void CustomTooltip::paint (juce::Graphics& g)
{
    if (m_background != nullptr)
        m_background->drawWithin (g, getLocalBounds().toFloat(), juce::RectanglePlacement::stretchToFit, 1.0f);

    g.setFont (m_font);
    g.setColour (juce::Colour (kTextColour));
    g.drawFittedText (m_text, getLocalBounds(), juce::Justification::centred, 100);
}

void CustomTooltip::timerCallback()
{
    // The fade-out runs on a snapshot, so the bubble itself can be hidden straight away.
    if (isShowing())
        m_animator.animateComponent (this, getBounds(), 0.0f, kFadeMs, true, 1.0, 1.0);
    setVisible (false);
    // juce::Timer repeats, so stopping it here makes the display time a single shot.
    stopTimer();
}

void CustomTooltip::Show (const juce::String& text, ETooltipPosition position, juce::Component* anchor, int displayMs)
{
    m_text = text;
    UpdateSize();
    repaint();

    if (anchor != nullptr)
        Place (position, *anchor);

    FadeIn();

    // Zero picks the default time, and a negative value becomes 1 ms, so the bubble goes at the
    // first tick.
    const int period = displayMs == 0 ? kDefaultDisplayMs : (displayMs < 0 || displayMs == 1 ? 1 : displayMs);
    startTimer (period);
}

void CustomTooltip::UpdateSize()
{
    juce::GlyphArrangement glyphs;
    glyphs.addJustifiedText (m_font, m_text, 0.0f, 0.0f, kMaxLineWidth, juce::Justification::topLeft);
    const auto box = glyphs.getBoundingBox (0, -1, false);
    setSize (juce::jmax (0, juce::roundToInt (box.getWidth()) + kPadding),
             juce::jmax (0, juce::roundToInt (box.getHeight()) + kPadding));
}

void CustomTooltip::Place (ETooltipPosition position, juce::Component& anchor)
{
    if (position == eTooltipAbove)
    {
        auto* parent = anchor.getParentComponent();
        jassert (parent != nullptr);   // callers pass controls that sit on a screen
        if (parent == nullptr)
            return;
        // Centred above the anchor with a 3 px gap: for an anchor at x 100 that is 50 wide, a
        // bubble 90 wide starts at 100 - 40 / 2 = 80.
        setTopLeftPosition (anchor.getX() - (getWidth() - anchor.getWidth()) / 2,
                            anchor.getY() - getHeight() - 3);
        parent->addChildComponent (this);   // no-op when already there: keeps its z-order
    }
    else if (position == eTooltipCentre)
    {
        setCentrePosition (anchor.getX() + anchor.getWidth() / 2, anchor.getY() + anchor.getHeight() / 2);
        anchor.addChildComponent (this);
    }
}

void CustomTooltip::FadeIn()
{
    // A bubble that is already fully opaque keeps showing, so a new text does not make it blink.
    if (isVisible() && getAlpha() == 1.0f)
        return;

    // Alpha goes to zero before the bubble becomes visible, or it could flash at full strength
    // before the fade.
    setAlpha (0.0f);
    setVisible (true);
    m_animator.animateComponent (this, getBounds(), 1.0f, kFadeMs, false, 1.0, 1.0);
}

/*
 * Receives mouse events from itself and its children, and key presses from the parent it listens
 * to. A press either hides the overlay or, like a drag, goes on to the outermost component. Child
 * 0 must stay the panel, since both centring and click handling rely on it.
 */
#include "guikit/AboutBoxLayer.h"

CAboutBoxLayer::CAboutBoxLayer (bool closeOnClick)
    : m_closeOnClick (closeOnClick)
{
}

CAboutBoxLayer::~CAboutBoxLayer() = default;

// Compares each event with the last one, then stores it. A press on the overlay is recorded at its
// first delivery and returns false; the second, with equal kind, time, origin and position,
// returns true.
bool CAboutBoxLayer::IsRepeat (const juce::MouseEvent& e, int kind)
{
    const bool repeat = kind == m_lastEventKind && e.eventTime == m_lastEventTime && e.originalComponent == m_lastEventOrigin
                        && e.getScreenPosition().toFloat() == m_lastEventPosition;
    m_lastEventKind = kind;
    m_lastEventTime = e.eventTime;
    m_lastEventOrigin = e.originalComponent;
    m_lastEventPosition = e.getScreenPosition().toFloat();
    return repeat;
}

void CAboutBoxLayer::mouseDown (const juce::MouseEvent& e)
{
    if (IsRepeat (e, 0))
        return;

    auto* top = getTopLevelComponent();
    // A press on a control inside the panel, such as the version label, does not close the
    // overlay.
    const bool onOverlayOrPanel = e.originalComponent == this || e.originalComponent == getChildComponent (0);
    if (m_closeOnClick && onOverlayOrPanel)
    {
        if (isVisible())
            setVisible (false);
        return;
    }
    if (top != nullptr && top != this)
        top->mouseDown (e.getEventRelativeTo (top));
}

void CAboutBoxLayer::mouseDrag (const juce::MouseEvent& e)
{
    if (IsRepeat (e, 1))
        return;
    if (auto* top = getTopLevelComponent(); top != nullptr && top != this)
        top->mouseDrag (e.getEventRelativeTo (top));
}

void CAboutBoxLayer::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (kOverlayColour));
}

void CAboutBoxLayer::resized()
{
    if (auto* panel = getChildComponent (0))
    {
        juce::Point<float> centre ((float) juce::roundToInt (getWidth() * 0.5f), (float) juce::roundToInt (getHeight() * 0.5f));
        panel->getTransform().inverted().transformPoint (centre.x, centre.y);
        panel->setCentrePosition (centre.roundToInt());
    }
}

bool CAboutBoxLayer::keyPressed (const juce::KeyPress& key, juce::Component*)
{
    // Keys still arrive while the overlay is hidden, as it remains the parent's key listener.
    if (key.getKeyCode() == juce::KeyPress::escapeKey && ! key.getModifiers().isAnyModifierKeyDown() && isVisible())
        setVisible (false);
    return false;
}

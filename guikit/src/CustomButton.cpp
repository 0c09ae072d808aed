/*
 * A button with a stretched picture that draws its own text on top of its child drawables. The
 * text colour follows the toggle and enabled state, and the side indents shrink where a neighbour
 * is connected.
 */
#include "guikit/CustomButton.h"

CCustomButton::CCustomButton (const juce::String& name, bool toggles)
    : juce::DrawableButton (name, juce::DrawableButton::ImageStretched)
{
    setEdgeIndent (0);
    setClickingTogglesState (toggles);
    // juce::Button starts with its name as its text, so without this the name would be drawn.
    setButtonText ({});
}

CCustomButton::CCustomButton (const char* name, bool toggles)
    : CCustomButton (juce::String (name), toggles)
{
}

CCustomButton::~CCustomButton() = default;

void CCustomButton::paintOverChildren (juce::Graphics& g)
{
    const int w = getWidth();
    const int h = getHeight();

    const juce::Font font (juce::jmin (16.0f, (float) h * 0.6f));
    const auto colourId = getToggleState() ? juce::DrawableButton::textColourOnId : juce::DrawableButton::textColourId;
    // isEnabled() is false when any parent is disabled too.
    const auto colour = findColour (colourId).withMultipliedAlpha (isEnabled() ? 1.0f : 0.5f);

    // At 200 x 40 the font is 16 high, fh is 10 and corner is 20: a free side gets min (10, 12) =
    // 10, a connected one min (10, 7) = 7.
    const int fh = juce::roundToInt (font.getHeight() * 0.6f);
    const int corner = juce::jmin (w, h) / 2;
    const int leftIndent = juce::jmin (fh, 2 + corner / (isConnectedOnLeft() ? 4 : 2));
    const int rightIndent = juce::jmin (fh, 2 + corner / (isConnectedOnRight() ? 4 : 2));
    const int yIndent = juce::jmin (4, juce::roundToInt ((float) h * 0.3f));
    const int textWidth = w - leftIndent - rightIndent - m_textRightIndent;
    if (textWidth <= 0)
        return;

    g.setFont (font);
    g.setColour (colour);
    g.drawFittedText (getButtonText(), leftIndent, yIndent, textWidth, h - yIndent * 2,
                      juce::Justification::centred, 2);
}

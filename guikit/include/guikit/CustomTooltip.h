#pragma once
#include <juce_gui_basics/juce_gui_basics.h>
#include <memory>

// Where a message bubble goes relative to the control it talks about.
enum ETooltipPosition
{
    eTooltipAbove = 0,   // above the anchor, centred on it, inside the anchor's parent
    eTooltipCentre = 1   // centred on the anchor, inside the anchor itself
};

// The message bubble: a short text over an optional background picture that fades in,
// stays for a while and fades out by itself.
class CustomTooltip : public juce::Component, public juce::Timer
{
public:
    // Takes over the bubble's background picture (may be null).
    explicit CustomTooltip (std::unique_ptr<juce::Drawable> background);
    // Stops any running fade.
    ~CustomTooltip() override;

    // Draws the background stretched over the bubble and the text centred on it.
    void paint (juce::Graphics& g) override;
    // First tick after a message's display time: fades the bubble out and hides it.
    void timerCallback() override;

    // Shows `text`, sized to fit, placed by `position` next to `anchor` (may be null), for
    // `displayMs` milliseconds (0 means 4000).
    void Show (const juce::String& text, ETooltipPosition position, juce::Component* anchor, int displayMs);

    // The text the bubble currently shows.
    const juce::String& GetText() const { return m_text; }
    // The font the bubble lays out and draws its text in.
    const juce::Font& GetFont() const { return m_font; }
    // The animator that runs the fades (tests wait on it).
    juce::ComponentAnimator& GetAnimator() { return m_animator; }

    // Colour of the bubble's text.
    static constexpr juce::uint32 kTextColour = 0xff3d4953;
    // Widest line a message is laid out on before it wraps.
    static constexpr float kMaxLineWidth = 500.0f;
    // Extra width and height around the text's glyphs.
    static constexpr int kPadding = 50;
    // Length of the fade-in and of the fade-out.
    static constexpr int kFadeMs = 250;
    // Display time used when a caller passes 0.
    static constexpr int kDefaultDisplayMs = 4000;

private:
    void UpdateSize();
    void Place (ETooltipPosition position, juce::Component& anchor);
    void FadeIn();

    juce::String m_text;
    juce::Font m_font;
    std::unique_ptr<juce::Drawable> m_background;
    juce::ComponentAnimator m_animator;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CustomTooltip)
};

#pragma once
#include <juce_gui_basics/juce_gui_basics.h>

// The dimmed overlay behind an about panel: centres the panel, closes on Escape and (when
// asked) on a click, and hands presses and drags on to the outermost component so that a
// window that moves by dragging still moves.
class CAboutBoxLayer : public juce::Component, public juce::KeyListener
{
public:
    // `closeOnClick`: a press on the overlay or on the panel hides the overlay.
    explicit CAboutBoxLayer (bool closeOnClick);
    ~CAboutBoxLayer() override;

    // Handles presses on the overlay and on everything inside it.
    void mouseDown (const juce::MouseEvent& e) override;
    // Passes drags on to the outermost component.
    void mouseDrag (const juce::MouseEvent& e) override;
    // Dims the whole overlay.
    void paint (juce::Graphics& g) override;
    // Centres the panel (the first child).
    void resized() override;
    // Escape without modifiers hides the overlay; the key is never consumed.
    bool keyPressed (const juce::KeyPress& key, juce::Component* originatingComponent) override;

    // Colour filled over the whole overlay.
    static constexpr juce::uint32 kOverlayColour = 0x70000000;

private:
    bool IsRepeat (const juce::MouseEvent& e, int kind);

    const bool m_closeOnClick;
    // The overlay hears its own presses twice (as itself and as its own deep listener).
    juce::Time m_lastEventTime;
    juce::Point<float> m_lastEventPosition;
    juce::Component* m_lastEventOrigin = nullptr;
    int m_lastEventKind = -1;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CAboutBoxLayer)
};

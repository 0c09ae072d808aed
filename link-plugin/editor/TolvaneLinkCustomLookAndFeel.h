#pragma once
// The link editor's look: rounded dark popup menus with a mint highlight, a combo box that
// shows only its text over the background picture, and labels in the embedded typeface.
#include <juce_gui_basics/juce_gui_basics.h>

class TolvaneLinkCustomLookAndFeel : public juce::LookAndFeel_V4
{
public:
    // The framework's dark scheme with a transparent popup menu window.
    TolvaneLinkCustomLookAndFeel();

    // A rounded dark panel with a light inner border.
    void drawPopupMenuBackground (juce::Graphics& g, int width, int height) override;
    // One menu row: separator line, or highlight band, tick or icon, text and shortcut.
    void drawPopupMenuItem (juce::Graphics& g, const juce::Rectangle<int>& area, bool isSeparator, bool isActive,
                            bool isHighlighted, bool isTicked, bool hasSubMenu, const juce::String& text,
                            const juce::String& shortcutKeyText, const juce::Drawable* icon,
                            const juce::Colour* textColourToUse) override;
    // Draws nothing: the background picture shows the list's frame.
    void drawComboBox (juce::Graphics& g, int width, int height, bool isButtonDown, int buttonX, int buttonY,
                       int buttonW, int buttonH, juce::ComboBox& box) override;
    // The embedded typeface at 16.
    juce::Font getComboBoxFont (juce::ComboBox& box) override;
    // The embedded typeface at the label's own font height.
    juce::Font getLabelFont (juce::Label& label) override;
    // Draws nothing (the editor's own resizer is not drawn by this look).
    void drawCornerResizer (juce::Graphics& g, int w, int h, bool isMouseOver, bool isMouseDragging) override;

    // The embedded typeface (created once per process, on first use from any thread).
    static juce::Typeface::Ptr getEmbeddedTypeface();

    // Colours of the popup menus.
    static constexpr juce::uint32 kMenuBody = 0xff131313;
    static constexpr juce::uint32 kMenuBorder = 0x80ffffff;
    static constexpr juce::uint32 kHighlightBand = 0x2179ffdb;
    static constexpr juce::uint32 kHighlightText = 0xcc79ffdb;
    // Corner radius of the popup menus.
    static constexpr float kMenuCorner = 10.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TolvaneLinkCustomLookAndFeel)
};

#pragma once
#include <juce_gui_basics/juce_gui_basics.h>

// Drawing that both look-and-feels share, parameterised where they differ.
namespace LookAndFeelDrawing
{
    // A pop-up menu item or separator; the highlight colours are the look-and-feel's own.
    void DrawPopupMenuItem (juce::LookAndFeel& lf, juce::Graphics& g, const juce::Rectangle<int>& area,
                            bool isSeparator, bool isActive, bool isHighlighted, bool isTicked, bool hasSubMenu,
                            const juce::String& text, const juce::String& shortcutKeyText,
                            const juce::Drawable* icon, const juce::Colour* textColourToUse,
                            juce::Colour highlightFill, juce::Colour highlightText, const juce::Font& menuFont);

    // Linear slider: a plain bar for bar styles, else only the thumb picture.
    void DrawLinearSlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                           juce::Slider::SliderStyle style, juce::Slider& slider, const juce::Drawable* thumb);

    // Rotary slider: the thumb picture as the knob and a white pointer.
    void DrawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                           float rotaryStartAngle, float rotaryEndAngle, const juce::Drawable* thumb);

    // The slider's full cross size.
    int SliderThumbRadius (const juce::Slider& slider);

    // Stretches the combo box's background picture, if any, over the box.
    void DrawComboBackground (juce::Graphics& g, int width, int height, const juce::Drawable* background);

    // True when the combo box's text can be edited.
    bool IsEditable (const juce::ComboBox& box);
}

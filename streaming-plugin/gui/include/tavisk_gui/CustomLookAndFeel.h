#pragma once
#include <juce_gui_basics/juce_gui_basics.h>
#include <memory>

// The skin of the plug-in's own screens and of the Ferrow panel: image-based combo boxes
// and sliders, transparent windows and labels, a rounded gradient pop-up menu.
class CCustomLookAndFeel : public juce::LookAndFeel_V4
{
public:
    // Takes over the slider thumb picture, also used as the rotary knob (must not be null).
    explicit CCustomLookAndFeel (std::unique_ptr<juce::Drawable> sliderThumb);
    ~CCustomLookAndFeel() override;

    // Paints nothing: text editors show no look-and-feel background.
    void fillTextEditorBackground (juce::Graphics&, int width, int height, juce::TextEditor&) override;
    // The shared rounded gradient panel.
    void drawPopupMenuBackground (juce::Graphics&, int width, int height) override;
    // Items with a light blue highlight.
    void drawPopupMenuItem (juce::Graphics&, const juce::Rectangle<int>& area, bool isSeparator, bool isActive,
                            bool isHighlighted, bool isTicked, bool hasSubMenu, const juce::String& text,
                            const juce::String& shortcutKeyText, const juce::Drawable* icon,
                            const juce::Colour* textColour) override;
    // The combo box's background and arrow pictures.
    void drawComboBox (juce::Graphics&, int width, int height, bool isButtonDown, int buttonX, int buttonY,
                       int buttonW, int buttonH, juce::ComboBox&) override;
    // The text runs under the arrow.
    void positionComboBoxText (juce::ComboBox&, juce::Label&) override;
    // Only the thumb picture (or a plain bar for bar styles).
    void drawLinearSlider (juce::Graphics&, int x, int y, int width, int height, float sliderPos, float minSliderPos,
                           float maxSliderPos, juce::Slider::SliderStyle, juce::Slider&) override;
    // The knob picture with a white pointer.
    void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height, float sliderPos,
                           float rotaryStartAngle, float rotaryEndAngle, juce::Slider&) override;
    // The slider's full cross size.
    int getSliderThumbRadius (juce::Slider&) override;

    // Font on the embedded Inter typeface; screens copy it and set their own heights.
    juce::Font m_font;
    // Background of a combo box whose text is editable.
    std::unique_ptr<juce::Drawable> m_comboBackgroundEditable;
    // Arrow of a combo box whose text is editable.
    std::unique_ptr<juce::Drawable> m_comboArrowEditable;
    // Background of a combo box whose text is not editable.
    std::unique_ptr<juce::Drawable> m_comboBackground;
    // Arrow of a combo box whose text is not editable.
    std::unique_ptr<juce::Drawable> m_comboArrow;
    // Slider thumb and rotary knob picture.
    std::unique_ptr<juce::Drawable> m_sliderThumb;

    static const juce::Colour s_colorFullTransparent;     // outlines that must not show
    static const juce::Colour s_colorEditableBackground;  // combo box and text editor fill
    static const juce::Colour s_colorWindowBackground;    // windows, labels, toggled-on drawable buttons
    static const juce::Colour s_colorText;                // label, combo box, editor and button text
    static const juce::Colour s_colorButtonText;          // drawable-button text when toggled on
    static const juce::Colour s_colorButtonBackground;    // text-button fill and "on" text
    static const juce::Colour s_colorButtonToggleOff;     // text-button text when off

    // Highlighted pop-up item fill and text.
    static constexpr juce::uint32 kHighlightFill = 0x3399ddff;
    static constexpr juce::uint32 kHighlightText = 0xe699ddff;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CCustomLookAndFeel)
};

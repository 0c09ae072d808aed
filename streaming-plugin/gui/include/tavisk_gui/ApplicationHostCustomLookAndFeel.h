#pragma once
#include <juce_gui_basics/juce_gui_basics.h>
#include <memory>

// The skin of the compact panels inside the maker's host applications: Sora text, a drawn
// chevron, optional rounded outlines and a text colour per skin.
class CApplicationHostCustomLookAndFeel : public juce::LookAndFeel_V4
{
public:
    // Takes over the slider thumb picture, also used as the rotary knob (must not be null).
    explicit CApplicationHostCustomLookAndFeel (std::unique_ptr<juce::Drawable> sliderThumb);
    ~CApplicationHostCustomLookAndFeel() override;

    // Paints nothing: text editors show no look-and-feel background.
    void fillTextEditorBackground (juce::Graphics&, int width, int height, juce::TextEditor&) override;
    // The rounded outline when m_drawOutlines is set (never inside an alert window).
    void drawTextEditorOutline (juce::Graphics&, int width, int height, juce::TextEditor&) override;
    // The shared rounded gradient panel.
    void drawPopupMenuBackground (juce::Graphics&, int width, int height) override;
    // Items highlighted in m_colorHighlight.
    void drawPopupMenuItem (juce::Graphics&, const juce::Rectangle<int>& area, bool isSeparator, bool isActive,
                            bool isHighlighted, bool isTicked, bool hasSubMenu, const juce::String& text,
                            const juce::String& shortcutKeyText, const juce::Drawable* icon,
                            const juce::Colour* textColour) override;
    // A plain 27 px font.
    juce::Font getPopupMenuFont() override;
    // Items 2.3 font heights high when the menu gives no standard height.
    void getIdealPopupMenuItemSize (const juce::String& text, bool isSeparator, int standardMenuItemHeight,
                                    int& idealWidth, int& idealHeight) override;
    // Background picture, optional outline and a drawn chevron.
    void drawComboBox (juce::Graphics&, int width, int height, bool isButtonDown, int buttonX, int buttonY,
                       int buttonW, int buttonH, juce::ComboBox&) override;
    // Sora Regular at m_comboFontHeight.
    juce::Font getComboBoxFont (juce::ComboBox&) override;
    // The text runs under the chevron.
    void positionComboBoxText (juce::ComboBox&, juce::Label&) override;
    // The base's label drawing with the text in m_colorText.
    void drawLabel (juce::Graphics&, juce::Label&) override;
    // Sora Bold for bold labels, Sora Regular for the rest, at the label's height.
    juce::Font getLabelFont (juce::Label&) override;
    // Only the thumb picture (or a plain bar for bar styles).
    void drawLinearSlider (juce::Graphics&, int x, int y, int width, int height, float sliderPos, float minSliderPos,
                           float maxSliderPos, juce::Slider::SliderStyle, juce::Slider&) override;
    // The knob picture with a white pointer.
    void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height, float sliderPos,
                           float rotaryStartAngle, float rotaryEndAngle, juce::Slider&) override;
    // The slider's full cross size.
    int getSliderThumbRadius (juce::Slider&) override;

    // Font on the embedded Inter typeface.
    juce::Font m_font;
    // Background of a combo box whose text is editable.
    std::unique_ptr<juce::Drawable> m_comboBackgroundEditable;
    // Arrow of a combo box whose text is editable (this class draws its own chevron).
    std::unique_ptr<juce::Drawable> m_comboArrowEditable;
    // Background of a combo box whose text is not editable.
    std::unique_ptr<juce::Drawable> m_comboBackground;
    // Arrow of a combo box whose text is not editable (this class draws its own chevron).
    std::unique_ptr<juce::Drawable> m_comboArrow;
    // Slider thumb and rotary knob picture.
    std::unique_ptr<juce::Drawable> m_sliderThumb;
    // Colour of the highlighted pop-up item.
    juce::Colour m_colorHighlight { 0xff79ffdb };
    // Height of the combo-box font.
    float m_comboFontHeight = 14.0f;
    // Text, chevron and outline colour.
    juce::Colour m_colorText { 0x99ffffff };
    // Draws rounded outlines around combo boxes and text editors.
    bool m_drawOutlines = false;

    static const juce::Colour s_colorFullTransparent;     // outlines that must not show
    static const juce::Colour s_colorEditableBackground;  // combo box and text editor fill
    static const juce::Colour s_colorWindowBackground;    // windows, labels, toggled-on drawable buttons
    static const juce::Colour s_colorButtonText;          // drawable-button text when toggled on
    static const juce::Colour s_colorButtonBackground;    // text-button fill and "on" text
    static const juce::Colour s_colorButtonToggleOff;     // text-button text when off

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CApplicationHostCustomLookAndFeel)
};

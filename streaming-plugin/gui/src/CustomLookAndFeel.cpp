/*
 * Gives JUCE widgets their colours and custom drawing. The constructor registers the palette,
 * takes the slider thumb picture and builds an Inter font; after that JUCE calls the draw methods,
 * which mostly pass their arguments on to LookAndFeelDrawing together with this object's own
 * pictures. The combo box makes a choice of its own, as editable and read-only boxes use different
 * pictures.
 */
#include "tavisk_gui/CustomLookAndFeel.h"
#include "tavisk_gui/GuiFonts.h"
#include "tavisk_gui/GuiPalette.h"
#include "tavisk_gui/LookAndFeelDrawing.h"
#include "tavisk_gui/PopupMenuBackground.h"

const juce::Colour CCustomLookAndFeel::s_colorFullTransparent { 0x00000000 };
const juce::Colour CCustomLookAndFeel::s_colorEditableBackground { 0xff253646 };
// The leading alpha byte is 00, so whatever is filled with this colour shows what lies behind it.
const juce::Colour CCustomLookAndFeel::s_colorWindowBackground { 0x00ececec };
const juce::Colour CCustomLookAndFeel::s_colorText { 0xffbec5cc };
const juce::Colour CCustomLookAndFeel::s_colorButtonText { 0x00ececec };
const juce::Colour CCustomLookAndFeel::s_colorButtonBackground { 0xff2085b4 };
const juce::Colour CCustomLookAndFeel::s_colorButtonToggleOff { 0xffdddddd };

CCustomLookAndFeel::CCustomLookAndFeel (std::unique_ptr<juce::Drawable> sliderThumb)
{
    setColour (juce::ResizableWindow::backgroundColourId, s_colorWindowBackground);
    setColour (juce::Label::textColourId, s_colorText);
    setColour (juce::Label::textWhenEditingColourId, s_colorText);
    setColour (juce::Label::backgroundColourId, s_colorWindowBackground);
    setColour (juce::Label::outlineWhenEditingColourId, s_colorFullTransparent);
    setColour (juce::ComboBox::textColourId, s_colorText);
    setColour (juce::ComboBox::backgroundColourId, s_colorEditableBackground);
    setColour (juce::ComboBox::outlineColourId, s_colorEditableBackground);
    setColour (juce::ComboBox::arrowColourId, s_colorText);
    setColour (juce::TextEditor::backgroundColourId, s_colorEditableBackground);
    setColour (juce::TextEditor::textColourId, s_colorText);
    setColour (juce::TextEditor::outlineColourId, s_colorFullTransparent);
    setColour (juce::TextEditor::focusedOutlineColourId, s_colorFullTransparent);
    setColour (juce::TextButton::buttonColourId, s_colorButtonBackground);
    setColour (juce::TextButton::textColourOffId, s_colorButtonToggleOff);
    setColour (juce::TextButton::textColourOnId, s_colorButtonBackground);
    setColour (juce::DrawableButton::textColourId, s_colorText);
    setColour (juce::DrawableButton::textColourOnId, s_colorButtonText);
    setColour (juce::DrawableButton::backgroundOnColourId, s_colorWindowBackground);
    // Fully transparent, because an opaque colour here would make JUCE treat the menu window as
    // opaque, and the corners outside the rounded panel could not show through.
    setColour (juce::PopupMenu::backgroundColourId, juce::Colour (0x00000000));
    setColour (juce::PopupMenu::textColourId, juce::Colour (0x99ffffff));
    setColour (juce::PopupMenu::headerTextColourId, juce::Colour (0x99ffffff));

    // This object owns the thumb from here on; the draw calls only borrow it as a raw pointer.
    m_sliderThumb = std::move (sliderThumb);
    m_font = juce::Font (GuiFonts::CreateInter());
}

CCustomLookAndFeel::~CCustomLookAndFeel() = default;

// The empty body replaces JUCE's default fill, so an editor shows whatever is painted behind it.
void CCustomLookAndFeel::fillTextEditorBackground (juce::Graphics&, int, int, juce::TextEditor&) {}

void CCustomLookAndFeel::drawPopupMenuBackground (juce::Graphics& g, int width, int height)
{
    paintDefaultBackgroundAndOutline (g, (float) width, (float) height);
}

void CCustomLookAndFeel::drawPopupMenuItem (juce::Graphics& g, const juce::Rectangle<int>& area, bool isSeparator,
                                            bool isActive, bool isHighlighted, bool isTicked, bool hasSubMenu,
                                            const juce::String& text, const juce::String& shortcutKeyText,
                                            const juce::Drawable* icon, const juce::Colour* textColour)
{
    // The look and feel passes itself so that the helper can look up its menu text colour and tick
    // shape.
    LookAndFeelDrawing::DrawPopupMenuItem (*this, g, area, isSeparator, isActive, isHighlighted, isTicked, hasSubMenu,
                                           text, shortcutKeyText, icon, textColour, juce::Colour (kHighlightFill),
                                           juce::Colour (kHighlightText), getPopupMenuFont());
}

void CCustomLookAndFeel::drawComboBox (juce::Graphics& g, int width, int height, bool, int, int, int, int,
                                       juce::ComboBox& box)
{
    const bool editable = LookAndFeelDrawing::IsEditable (box);
    LookAndFeelDrawing::DrawComboBackground (g, width, height, (editable ? m_comboBackgroundEditable : m_comboBackground).get());

    const auto* arrow = (editable ? m_comboArrowEditable : m_comboArrow).get();
    // A strip 10 pixels wide that ends 15 short of the right edge: a box 100 by 30 gives x 75 to
    // 85 and y 5 to 25. A box 10 pixels high or less leaves it empty, and no arrow is drawn.
    const juce::Rectangle<float> arrowArea ((float) width - 25.0f, 5.0f, 10.0f, (float) juce::jmax (0, height - 10));
    if (arrow != nullptr && ! arrowArea.isEmpty())
        arrow->drawWithin (g, arrowArea, juce::RectanglePlacement::centred, 1.0f);
}

void CCustomLookAndFeel::positionComboBoxText (juce::ComboBox& box, juce::Label& label)
{
    // One pixel stays free on the left, top and bottom, while the label runs to the right edge and
    // so across the arrow's area.
    label.setBounds (1, 1, box.getWidth() - 1, box.getHeight() - 2);
    label.setFont (getComboBoxFont (box));
}

void CCustomLookAndFeel::drawLinearSlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                                           float, float, juce::Slider::SliderStyle style, juce::Slider& slider)
{
    LookAndFeelDrawing::DrawLinearSlider (g, x, y, width, height, sliderPos, style, slider, m_sliderThumb.get());
}

void CCustomLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                                           float rotaryStartAngle, float rotaryEndAngle, juce::Slider&)
{
    // The rotary knob uses the same thumb picture as the linear slider.
    LookAndFeelDrawing::DrawRotarySlider (g, x, y, width, height, sliderPos, rotaryStartAngle, rotaryEndAngle, m_sliderThumb.get());
}

int CCustomLookAndFeel::getSliderThumbRadius (juce::Slider& slider)
{
    // DrawLinearSlider takes the thumb's side from the same helper, so the space JUCE reserves and
    // the drawing change together.
    return LookAndFeelDrawing::SliderThumbRadius (slider);
}

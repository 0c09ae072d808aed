/*
 * Skins JUCE widgets by overriding the paint, font and layout callbacks that components call on
 * their look-and-feel. Menus and sliders go to shared drawing helpers, while labels, outlines and
 * the combo chevron are painted here. The constructor registers default colours under JUCE's
 * colour ids, whereas the painting code reads m_colorText and m_colorHighlight afresh. Combo text
 * takes three steps: positionComboBoxText gives the inner label a font, getLabelFont takes the
 * height back from that label, and drawLabel paints with the result.
 */
#include "tavisk_gui/ApplicationHostCustomLookAndFeel.h"
#include "tavisk_gui/GuiFonts.h"
#include "tavisk_gui/GuiPalette.h"
#include "tavisk_gui/LookAndFeelDrawing.h"
#include "tavisk_gui/PopupMenuBackground.h"

const juce::Colour CApplicationHostCustomLookAndFeel::s_colorFullTransparent { 0x00000000 };
const juce::Colour CApplicationHostCustomLookAndFeel::s_colorEditableBackground { 0xff253646 };
const juce::Colour CApplicationHostCustomLookAndFeel::s_colorWindowBackground { 0x00ececec };
const juce::Colour CApplicationHostCustomLookAndFeel::s_colorButtonText { 0x00ececec };
const juce::Colour CApplicationHostCustomLookAndFeel::s_colorButtonBackground { 0xff2085b4 };
const juce::Colour CApplicationHostCustomLookAndFeel::s_colorButtonToggleOff { 0xffdddddd };

namespace {

void StrokeRoundedOutline (juce::Graphics& g, int width, int height, juce::Colour text)
{
    // withAlpha replaces the alpha instead of scaling it, so the default 0x99ffffff is stroked as
    // 0x80ffffff. The half-pixel inset keeps the line inside the component: at width 100 the path
    // runs from x 0.5 to 99.5.
    g.setColour (text.withAlpha ((juce::uint8) 0x80));
    g.drawRoundedRectangle (0.5f, 0.5f, (float) width - 1.0f, (float) height - 1.0f, 8.0f, 0.5f);
}

} // namespace

// The ids take m_colorText's initial value, since member initialisers run before this body.
// Assigning m_colorText later changes the labels, outlines and chevron but not the registered ids,
// which need their own setColour call.
CApplicationHostCustomLookAndFeel::CApplicationHostCustomLookAndFeel (std::unique_ptr<juce::Drawable> sliderThumb)
{
    setColour (juce::ResizableWindow::backgroundColourId, s_colorWindowBackground);
    setColour (juce::Label::textWhenEditingColourId, m_colorText);
    setColour (juce::Label::backgroundColourId, s_colorWindowBackground);
    setColour (juce::Label::outlineWhenEditingColourId, s_colorFullTransparent);
    setColour (juce::ComboBox::textColourId, m_colorText);
    setColour (juce::ComboBox::backgroundColourId, s_colorEditableBackground);
    setColour (juce::ComboBox::outlineColourId, s_colorEditableBackground);
    setColour (juce::ComboBox::arrowColourId, m_colorText);
    setColour (juce::TextEditor::backgroundColourId, s_colorEditableBackground);
    setColour (juce::TextEditor::textColourId, m_colorText);
    setColour (juce::TextEditor::outlineColourId, s_colorFullTransparent);
    setColour (juce::TextEditor::focusedOutlineColourId, s_colorFullTransparent);
    setColour (juce::TextButton::buttonColourId, s_colorButtonBackground);
    setColour (juce::TextButton::textColourOffId, s_colorButtonToggleOff);
    setColour (juce::TextButton::textColourOnId, s_colorButtonBackground);
    setColour (juce::DrawableButton::textColourId, m_colorText);
    setColour (juce::DrawableButton::textColourOnId, s_colorButtonText);
    setColour (juce::DrawableButton::backgroundOnColourId, s_colorWindowBackground);
    // JUCE makes a menu window opaque when this colour is opaque, so it stays transparent to let
    // the area outside the panel's rounded corners show through.
    setColour (juce::PopupMenu::backgroundColourId, juce::Colour (0x00000000));
    setColour (juce::PopupMenu::textColourId, juce::Colour (0x99ffffff));
    setColour (juce::PopupMenu::headerTextColourId, juce::Colour (0x99ffffff));

    m_sliderThumb = std::move (sliderThumb);
    m_font = juce::Font (GuiFonts::CreateInter());
}

CApplicationHostCustomLookAndFeel::~CApplicationHostCustomLookAndFeel() = default;

void CApplicationHostCustomLookAndFeel::fillTextEditorBackground (juce::Graphics&, int, int, juce::TextEditor&) {}

void CApplicationHostCustomLookAndFeel::drawTextEditorOutline (juce::Graphics& g, int width, int height, juce::TextEditor& editor)
{
    if (dynamic_cast<juce::AlertWindow*> (editor.getParentComponent()) != nullptr || ! m_drawOutlines)
        return;
    StrokeRoundedOutline (g, width, height, m_colorText);
}

void CApplicationHostCustomLookAndFeel::drawPopupMenuBackground (juce::Graphics& g, int width, int height)
{
    paintDefaultBackgroundAndOutline (g, (float) width, (float) height);
}

void CApplicationHostCustomLookAndFeel::drawPopupMenuItem (juce::Graphics& g, const juce::Rectangle<int>& area,
                                                           bool isSeparator, bool isActive, bool isHighlighted,
                                                           bool isTicked, bool hasSubMenu, const juce::String& text,
                                                           const juce::String& shortcutKeyText,
                                                           const juce::Drawable* icon, const juce::Colour* textColour)
{
    // The highlight's own alpha is replaced: 0x21 gives a fill of about 13%, 0xcc a text of 80%.
    // getPopupMenuFont() is also what getIdealPopupMenuItemSize measures with, so both must stay
    // in step.
    LookAndFeelDrawing::DrawPopupMenuItem (*this, g, area, isSeparator, isActive, isHighlighted, isTicked, hasSubMenu,
                                           text, shortcutKeyText, icon, textColour,
                                           m_colorHighlight.withAlpha ((juce::uint8) 0x21),
                                           m_colorHighlight.withAlpha ((juce::uint8) 0xcc), getPopupMenuFont());
}

juce::Font CApplicationHostCustomLookAndFeel::getPopupMenuFont()
{
    return juce::Font (27.0f);
}

void CApplicationHostCustomLookAndFeel::getIdealPopupMenuItemSize (const juce::String& text, bool isSeparator,
                                                                   int standardMenuItemHeight, int& idealWidth,
                                                                   int& idealHeight)
{
    if (isSeparator)
    {
        idealWidth = 50;
        idealHeight = standardMenuItemHeight > 0 ? standardMenuItemHeight / 10 : 10;
        return;
    }

    auto font = getPopupMenuFont();
    // A given item height limits the font: 26 allows 26 / 1.3 = 20, so 27 shrinks to 20 and the
    // row is 26 high. Without one the font stays at 27 and the row is 27 * 2.3 = 62.1, rounded to
    // 62.
    if (standardMenuItemHeight > 0 && font.getHeight() > (float) standardMenuItemHeight / 1.3f)
        font.setHeight ((float) standardMenuItemHeight / 1.3f);

    idealHeight = standardMenuItemHeight > 0 ? standardMenuItemHeight : juce::roundToInt (font.getHeight() * 2.3f);
    idealWidth = (int) std::ceil (font.getStringWidthFloat (text)) + idealHeight * 2;
}

void CApplicationHostCustomLookAndFeel::drawComboBox (juce::Graphics& g, int width, int height, bool, int, int, int,
                                                      int, juce::ComboBox& box)
{
    const bool editable = LookAndFeelDrawing::IsEditable (box);
    LookAndFeelDrawing::DrawComboBackground (g, width, height, (editable ? m_comboBackgroundEditable : m_comboBackground).get());

    int offset = 6;
    if (m_drawOutlines)
    {
        StrokeRoundedOutline (g, width, height, m_colorText);
        offset = 16;
    }

    // The position comes from the box size, not from the button rectangle JUCE passes. In a 100 x
    // 24 box the chevron runs from x 94 to 100, or from 84 to 90 with outlines on, clear of the
    // border. Vertically (24 - 9) / 2 = 7.5 is cut to 7, which puts its points at y 10 and 13.
    const auto ax = (float) (width - offset);
    const auto y0 = (float) (int) ((float) (height - 9) * 0.5f);
    juce::Path chevron;
    chevron.startNewSubPath (ax, y0 + 3.0f);
    chevron.lineTo (ax + 3.0f, y0 + 6.0f);
    chevron.lineTo (ax + 6.0f, y0 + 3.0f);
    g.setColour (m_colorText.withAlpha ((juce::uint8) (box.isEnabled() ? 0xe6 : 0x33)));
    g.strokePath (chevron, juce::PathStrokeType (1.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
}

juce::Font CApplicationHostCustomLookAndFeel::getComboBoxFont (juce::ComboBox&)
{
    // Created on the first call and then shared by all instances; only the height is read anew
    // each time.
    static const juce::Typeface::Ptr typeface = GuiFonts::CreateSoraRegular();
    return juce::Font (typeface).withHeight (m_comboFontHeight);
}

void CApplicationHostCustomLookAndFeel::positionComboBoxText (juce::ComboBox& box, juce::Label& label)
{
    // A 120 x 24 box gives a label covering x 1 to 120 and y 1 to 23. As a child it is painted
    // over the chevron, so an opaque label background would hide the arrow. The font is copied
    // here, so a new m_comboFontHeight shows only after this runs again.
    label.setBounds (1, 1, box.getWidth() - 1, box.getHeight() - 2);
    label.setFont (getComboBoxFont (box));
}

void CApplicationHostCustomLookAndFeel::drawLabel (juce::Graphics& g, juce::Label& label)
{
    g.fillAll (label.findColour (juce::Label::backgroundColourId));

    if (! label.isBeingEdited())
    {
        const auto alpha = label.isEnabled() ? 1.0f : 0.5f;
        const auto font = getLabelFont (label);
        // Uses m_colorText rather than the label's textColourId, so setting that id on a label
        // does not alter this text.
        g.setColour (m_colorText.withMultipliedAlpha (alpha));
        g.setFont (font);

        const auto textArea = getLabelBorderSize (label).subtractedFrom (label.getLocalBounds());
        // Allows as many lines as fit whole, but at least one: a 40 px area with a 14 px font
        // gives 2, a 10 px area still gives 1.
        g.drawFittedText (label.getText(), textArea, label.getJustificationType(),
                          juce::jmax (1, (int) ((float) textArea.getHeight() / font.getHeight())),
                          label.getMinimumHorizontalScale());
        g.setColour (label.findColour (juce::Label::outlineColourId).withMultipliedAlpha (alpha));
    }
    else if (label.isEnabled())
    {
        g.setColour (label.findColour (juce::Label::outlineColourId));
    }

    g.drawRect (label.getLocalBounds());
}

juce::Font CApplicationHostCustomLookAndFeel::getLabelFont (juce::Label& label)
{
    static const juce::Typeface::Ptr typefaceRegular = GuiFonts::CreateSoraRegular();
    static const juce::Typeface::Ptr typefaceBold = GuiFonts::CreateSoraBold();

    const auto& own = label.getFont();
    // Matches style names that contain "bold" in any case, such as Bold Italic. Only the height is
    // carried over, so italics and underlining are lost.
    const bool bold = own.getTypefaceStyle().containsIgnoreCase ("Bold");
    return juce::Font (bold ? typefaceBold : typefaceRegular).withHeight (own.getHeight());
}

void CApplicationHostCustomLookAndFeel::drawLinearSlider (juce::Graphics& g, int x, int y, int width, int height,
                                                          float sliderPos, float, float,
                                                          juce::Slider::SliderStyle style, juce::Slider& slider)
{
    LookAndFeelDrawing::DrawLinearSlider (g, x, y, width, height, sliderPos, style, slider, m_sliderThumb.get());
}

void CApplicationHostCustomLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height,
                                                          float sliderPos, float rotaryStartAngle,
                                                          float rotaryEndAngle, juce::Slider&)
{
    LookAndFeelDrawing::DrawRotarySlider (g, x, y, width, height, sliderPos, rotaryStartAngle, rotaryEndAngle, m_sliderThumb.get());
}

int CApplicationHostCustomLookAndFeel::getSliderThumbRadius (juce::Slider& slider)
{
    // The base class insets a linear slider's track by this value, so it also affects how far the
    // thumb can travel.
    return LookAndFeelDrawing::SliderThumbRadius (slider);
}

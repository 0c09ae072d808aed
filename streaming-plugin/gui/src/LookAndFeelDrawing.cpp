/*
 * Holds the drawing code for menu rows, sliders and combo boxes as free functions that keep no
 * state. Pictures, highlight colours and the menu font come in as arguments, and a null picture
 * means that part is left out rather than drawn in a default style. DrawLinearSlider sizes its
 * thumb with SliderThumbRadius, so a change there also changes the drawing.
 */
#include "tavisk_gui/LookAndFeelDrawing.h"

namespace LookAndFeelDrawing
{

void DrawPopupMenuItem (juce::LookAndFeel& lf, juce::Graphics& g, const juce::Rectangle<int>& area,
                        bool isSeparator, bool isActive, bool isHighlighted, bool isTicked, bool hasSubMenu,
                        const juce::String& text, const juce::String& shortcutKeyText,
                        const juce::Drawable* icon, const juce::Colour* textColourToUse,
                        juce::Colour highlightFill, juce::Colour highlightText, const juce::Font& menuFont)
{
    if (isSeparator)
    {
        auto r = area.reduced (5, 0);
        // Leaves a one-pixel line at mid-height: a row 9 high drops 9 * 0.5 - 0.5 = 4 pixels, so
        // the line is the fifth of nine.
        r.removeFromTop (juce::roundToInt ((float) r.getHeight() * 0.5f - 0.5f));
        g.setColour (lf.findColour (juce::PopupMenu::textColourId).withAlpha ((juce::uint8) 0x4c));
        g.fillRect (r.removeFromTop (1));
        return;
    }

    auto textColour = textColourToUse != nullptr ? *textColourToUse : lf.findColour (juce::PopupMenu::textColourId);
    auto r = area.reduced (4, 0);

    // A disabled row under the mouse gets no highlight, only its text at half opacity.
    if (isHighlighted && isActive)
    {
        g.setColour (highlightFill);
        g.fillRoundedRectangle (r.toFloat(), 6.0f);
        g.setColour (highlightText);
    }
    else
    {
        g.setColour (textColour.withMultipliedAlpha (isActive ? 1.0f : 0.5f));
    }

    // The side margin is a twentieth of the row's width, at most 5: 60 wide gives 3, 200 wide
    // gives 5.
    r.reduce (juce::jmin (5, area.getWidth() / 20), 0);

    auto font = menuFont;
    const auto maxFontHeight = (float) r.getHeight() / 1.3f;
    // Text is capped to fit the row: 26 pixels high allows a font height of 26 / 1.3 = 20.
    if (font.getHeight() > maxFontHeight)
        font.setHeight (maxFontHeight);
    g.setFont (font);

    // The column is taken off even with no icon or tick, so the text of such rows lines up with
    // that of ticked ones.
    const auto iconArea = r.removeFromLeft (juce::roundToInt (maxFontHeight)).toFloat();
    // An icon takes the place of the tick, so a ticked row with an icon shows no tick.
    if (icon != nullptr)
    {
        icon->drawWithin (g, iconArea, juce::RectanglePlacement::centred | juce::RectanglePlacement::onlyReduceInSize, 1.0f);
        r.removeFromLeft (juce::roundToInt (maxFontHeight * 0.5f));
    }
    else if (isTicked)
    {
        const auto tick = lf.getTickShape (1.0f);
        g.fillPath (tick, tick.getTransformToScaleToFit (iconArea.reduced (iconArea.getWidth() / 5.0f, 0.0f), true));
    }

    if (hasSubMenu)
    {
        const auto arrowH = 0.6f * menuFont.getAscent();
        const auto x = (float) r.removeFromRight ((int) arrowH).getX();
        const auto halfH = (float) r.getCentreY();

        juce::Path arrow;
        arrow.startNewSubPath (x, halfH - arrowH * 0.5f);
        arrow.lineTo (x + arrowH * 0.6f, halfH);
        arrow.lineTo (x, halfH + arrowH * 0.5f);
        g.strokePath (arrow, juce::PathStrokeType (2.0f));
    }

    r.removeFromRight (3);
    g.drawFittedText (text, r, juce::Justification::centredLeft, 1);

    if (shortcutKeyText.isNotEmpty())
    {
        auto f2 = font;
        f2.setHeight (f2.getHeight() * 0.75f);
        f2.setHorizontalScale (0.95f);
        g.setFont (f2);
        g.drawText (shortcutKeyText, r, juce::Justification::centredRight, true);
    }
}

void DrawLinearSlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                       juce::Slider::SliderStyle style, juce::Slider& slider, const juce::Drawable* thumb)
{
    if (style == juce::Slider::LinearBar || style == juce::Slider::LinearBarVertical)
    {
        g.setColour (slider.findColour (juce::Slider::trackColourId));
        // The bar grows from the left edge to the slider position, or from the position down to
        // the bottom edge when vertical.
        if (style == juce::Slider::LinearBar)
            g.fillRect (juce::Rectangle<float> ((float) x, (float) y + 0.5f, sliderPos - (float) x, (float) height - 1.0f));
        else
            g.fillRect (juce::Rectangle<float> ((float) x + 0.5f, sliderPos, (float) width - 1.0f, (float) (y + height) - sliderPos));
        return;
    }

    if (thumb == nullptr)
        return;

    const auto side = (float) SliderThumbRadius (slider);
    const auto centre = slider.isHorizontal() ? juce::Point<float> (sliderPos, (float) y + (float) height * 0.5f)
                                              : juce::Point<float> ((float) x + (float) width * 0.5f, sliderPos);
    thumb->drawWithin (g, juce::Rectangle<float> (side, side).withCentre (centre), juce::RectanglePlacement::centred, 1.0f);
}

void DrawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                       float rotaryStartAngle, float rotaryEndAngle, const juce::Drawable* thumb)
{
    // Half the shorter side less 4 pixels: 40 by 48 gives 20 - 4 = 16.
    const auto r = (float) (juce::jmin (width / 2, height / 2) - 4);
    const auto cx = (float) x + (float) width * 0.5f;
    const auto cy = (float) y + (float) height * 0.5f;

    if (thumb != nullptr)
        thumb->drawWithin (g, juce::Rectangle<float> (cx - r, cy - r, r * 2.0f, r * 2.0f), juce::RectanglePlacement::centred, 1.0f);

    const auto angle = rotaryStartAngle + sliderPos * (rotaryEndAngle - rotaryStartAngle);
    juce::Path pointer;
    // Built round the origin and pointing up, because the rotation below turns about the origin
    // before the move to the centre. With r = 16 it spans y -13 to -5.
    pointer.addRectangle (-1.0f, 3.0f - r, 2.0f, r * 0.5f);
    g.setColour (juce::Colour (0xffffffff));
    g.fillPath (pointer, juce::AffineTransform::rotation (angle).translated (cx, cy));
}

int SliderThumbRadius (const juce::Slider& slider)
{
    // DrawLinearSlider uses this as the whole side of the thumb's square, not as half of it.
    return slider.isHorizontal() ? slider.getHeight() : slider.getWidth();
}

void DrawComboBackground (juce::Graphics& g, int width, int height, const juce::Drawable* background)
{
    if (background != nullptr)
        background->drawWithin (g, juce::Rectangle<float> ((float) width, (float) height), juce::RectanglePlacement::stretchToFit, 1.0f);
}

bool IsEditable (const juce::ComboBox& box)
{
    return box.isTextEditable();
}

} // namespace LookAndFeelDrawing

/*
 * Draws the popup menus and supplies the fonts for a look that leaves the combo box and the corner
 * resizer blank. The constructor makes the menu window's background transparent, and
 * drawPopupMenuBackground then paints a rounded panel into it, so the corners outside the panel
 * stay see-through. Each menu row is laid out by cutting strips off one rectangle: first the icon
 * column, then the submenu arrow, and what is left holds the text and the shortcut. The order of
 * these cuts therefore decides where everything lands. The font methods take their typefaces from
 * function-local statics, which all instances share.
 */
#include "TolvaneLinkCustomLookAndFeel.h"

#include "TolvaneLinkFontData.h"

namespace {

// Builds a new typeface object from the font bytes on every call, so the two functions below each
// keep their result in a static instead of calling this for every font request.
juce::Typeface::Ptr createEmbedded()
{
    return juce::Typeface::createSystemTypefaceFor (TolvaneLinkFontData::SoraRegular_otf,
                                                    (size_t) TolvaneLinkFontData::SoraRegular_otfSize);
}

// One typeface for the list's font and one for the labels', as the two callers hold them.
juce::Typeface::Ptr comboTypeface()
{
    static const juce::Typeface::Ptr typeface = createEmbedded();
    return typeface;
}

juce::Typeface::Ptr labelTypeface()
{
    static const juce::Typeface::Ptr typeface = createEmbedded();
    return typeface;
}

} // namespace

TolvaneLinkCustomLookAndFeel::TolvaneLinkCustomLookAndFeel()
{
    // The framework makes a menu window opaque when this colour is opaque; the corners outside the
    // rounded panel would then no longer show what lies behind the menu.
    setColour (juce::PopupMenu::backgroundColourId, juce::Colours::transparentBlack);
}

juce::Typeface::Ptr TolvaneLinkCustomLookAndFeel::getEmbeddedTypeface()
{
    return labelTypeface();
}

void TolvaneLinkCustomLookAndFeel::drawPopupMenuBackground (juce::Graphics& g, int width, int height)
{
    juce::Path shape;
    shape.addRoundedRectangle (0.0f, 0.0f, (float) width, (float) height, kMenuCorner);

    // Clipped to the shape, only the inner half of the 4-pixel stroke shows.
    juce::Graphics::ScopedSaveState state (g);
    g.reduceClipRegion (shape);
    g.setColour (juce::Colour (kMenuBody));
    g.fillPath (shape);
    g.setColour (juce::Colour (kMenuBorder));
    g.strokePath (shape, juce::PathStrokeType (4.0f));
}

void TolvaneLinkCustomLookAndFeel::drawPopupMenuItem (juce::Graphics& g, const juce::Rectangle<int>& area,
                                                      bool isSeparator, bool isActive, bool isHighlighted,
                                                      bool isTicked, bool hasSubMenu, const juce::String& text,
                                                      const juce::String& shortcutKeyText, const juce::Drawable* icon,
                                                      const juce::Colour* textColourToUse)
{
    if (isSeparator)
    {
        auto r = area.reduced (5, 0);
        // Centres the one-pixel line: a row 9 high skips round(9 * 0.5 - 0.5) = 4 pixels, which
        // leaves 4 above and 4 below the line.
        r.removeFromTop (juce::roundToInt ((float) r.getHeight() * 0.5f - 0.5f));
        g.setColour (findColour (juce::PopupMenu::textColourId).withAlpha ((juce::uint8) 0x4c));
        g.fillRect (r.removeFromTop (1));
        return;
    }

    const auto textColour = textColourToUse != nullptr ? *textColourToUse : findColour (juce::PopupMenu::textColourId);
    auto r = area.reduced (1);

    // A highlighted but inactive row takes the other branch: no band, only dimmed text. For an
    // active one the highlight text colour replaces a colour the caller passed in.
    if (isHighlighted && isActive)
    {
        g.setColour (juce::Colour (kHighlightBand));
        g.fillRect (r);
        g.setColour (juce::Colour (kHighlightText));
    }
    else
    {
        g.setColour (textColour.withMultipliedAlpha (isActive ? 1.0f : 0.5f));
    }

    r.reduce (juce::jmin (5, area.getWidth() / 20), 0);

    auto font = getPopupMenuFont();
    // Caps the font so that it fits the row: a row 22 high is 20 after the one-pixel inset, and 20
    // / 1.3 allows a font of about 15.4. Smaller fonts keep their size.
    const auto maxFontHeight = (float) r.getHeight() / 1.3f;
    if (font.getHeight() > maxFontHeight)
        font.setHeight (maxFontHeight);
    g.setFont (font);

    // The column is cut off even when there is neither icon nor tick, so the texts of ticked and
    // unticked rows start at the same x. Only a real icon adds a further gap.
    const auto iconArea = r.removeFromLeft (juce::roundToInt (maxFontHeight)).toFloat();
    if (icon != nullptr)
    {
        icon->drawWithin (g, iconArea, juce::RectanglePlacement::centred | juce::RectanglePlacement::onlyReduceInSize, 1.0f);
        r.removeFromLeft (juce::roundToInt (maxFontHeight * 0.5f));
    }
    else if (isTicked)
    {
        const auto tick = getTickShape (1.0f);
        g.fillPath (tick, tick.getTransformToScaleToFit (iconArea.reduced (iconArea.getWidth() / 5, 0), true));
    }

    if (hasSubMenu)
    {
        // Sized from the uncapped menu font. An ascent of 12 gives an arrow 7.2 high, and 7 pixels
        // are taken from the right edge before the text is placed, so the text cannot run under
        // the arrow.
        const auto arrowH = 0.6f * getPopupMenuFont().getAscent();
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
        auto small = font;
        small.setHeight (small.getHeight() * 0.75f);
        small.setHorizontalScale (0.95f);
        g.setFont (small);
        g.drawText (shortcutKeyText, r, juce::Justification::centredRight, true);
    }
}

void TolvaneLinkCustomLookAndFeel::drawComboBox (juce::Graphics&, int, int, bool, int, int, int, int, juce::ComboBox&)
{
}

juce::Font TolvaneLinkCustomLookAndFeel::getComboBoxFont (juce::ComboBox&)
{
    // The height is fixed, so the list's text does not grow or shrink with the box.
    return juce::Font (comboTypeface()).withHeight (16.0f);
}

juce::Font TolvaneLinkCustomLookAndFeel::getLabelFont (juce::Label& label)
{
    // Only the typeface is replaced. A height given to a label through setFont still counts, so
    // labels of 13 and 16 keep their different sizes.
    return juce::Font (labelTypeface()).withHeight (label.getFont().getHeight());
}

void TolvaneLinkCustomLookAndFeel::drawCornerResizer (juce::Graphics&, int, int, bool, bool)
{
}

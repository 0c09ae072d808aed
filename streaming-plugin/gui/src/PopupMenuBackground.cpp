/*
 * Paints a rounded panel with a radial gradient fill and, on top, an outline that shades from top
 * to bottom.
 */
#include "tavisk_gui/PopupMenuBackground.h"
#include "tavisk_gui/GuiPalette.h"

void paintDefaultBackgroundAndOutline (juce::Graphics& g, float width, float height)
{
    // The inset leaves room for the outline, half of whose 2-pixel width lies outside this edge.
    const juce::Rectangle<float> panel (2.0f, 2.0f, width - 4.0f, height - 4.0f);

    g.setGradientFill (juce::ColourGradient (kBgColourTop, width / 2.0f, 0.0f, kBgColourBottom, width / 2.0f, height, true));
    g.fillRoundedRectangle (panel, 12.0f);

    g.setGradientFill (juce::ColourGradient (kOutlineColourTop, 0.0f, 0.0f, kOutlineColourBottom, 0.0f, height, false));
    g.drawRoundedRectangle (panel, 12.0f, 2.0f);
}

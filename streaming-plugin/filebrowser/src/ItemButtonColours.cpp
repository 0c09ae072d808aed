/*
 * Turns an entry's 0xAARRGGBB colour into an opaque fill and picks black or white text by weighted
 * brightness, so 0x808080 (about 0.502) gets black text.
 */
#include "filebrowser/ItemButtonColours.h"

#include <cmath>

juce::uint32 ItemButtonColours::fill (juce::uint32 color)
{
    return color | 0xff000000u;
}

double ItemButtonColours::brightness (juce::uint32 color)
{
    const double r = (double) ((color >> 16) & 0xff) / 255.0;
    const double g = (double) ((color >> 8) & 0xff) / 255.0;
    const double b = (double) (color & 0xff) / 255.0;
    return std::sqrt (0.241 * r * r + 0.691 * g * g + 0.068 * b * b);
}

juce::uint32 ItemButtonColours::text (juce::uint32 color)
{
    return brightness (color) >= 0.5 ? 0xff000000u : 0xffffffffu;
}

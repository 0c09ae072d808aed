#pragma once
#include <juce_core/juce_core.h>

// The colours of an entry's button, from the entry's colour value (0xAARRGGBB).
class ItemButtonColours
{
public:
    // The button's fill: the entry's colour made opaque.
    static juce::uint32 fill (juce::uint32 color);
    // Perceived brightness of the colour's red, green and blue, 0 to 1.
    static double brightness (juce::uint32 color);
    // Black text on bright colours (0.5 or more), white text on dark ones.
    static juce::uint32 text (juce::uint32 color);
};

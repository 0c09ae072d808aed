#pragma once
#include <juce_gui_basics/juce_gui_basics.h>
#include <string>

namespace testkit {

// Paints `component` (not on the desktop) into an image at `scale`, the way a test looks at it.
juce::Image snapshot (juce::Component& component, float scale = 1.0f);

// Writes `image` as PNG; returns false on failure.
bool writePng (const juce::Image& image, const std::string& path);

// The colour of one pixel as 0xAARRGGBB.
juce::uint32 pixelAt (const juce::Image& image, int x, int y);

// True when the two colours differ by at most `tolerance` in each channel.
bool coloursClose (juce::Colour a, juce::Colour b, int tolerance = 2);

} // namespace testkit

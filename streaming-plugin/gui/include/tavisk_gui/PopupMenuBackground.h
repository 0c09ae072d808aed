#pragma once
#include <juce_graphics/juce_graphics.h>

// Paints the rounded pop-up menu panel into (0, 0, width, height): a radial fill from the
// top centre and a vertical gradient outline.
void paintDefaultBackgroundAndOutline (juce::Graphics& g, float width, float height);

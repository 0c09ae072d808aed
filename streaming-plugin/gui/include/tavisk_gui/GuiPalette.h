#pragma once
#include <juce_graphics/juce_graphics.h>

// Colours of the pop-up menu panel that both look-and-feels paint. Namespace-scope
// constants: each source that includes this header has its own copy.

// Inner colour of the menu's fill, at its top centre.
const juce::Colour kBgColourTop { 0xff222222 };
// Outer colour of the menu's fill, reached at the menu's full height; slightly translucent.
const juce::Colour kBgColourBottom { 0xee000000 };
// Top colour of the menu's outline.
const juce::Colour kOutlineColourTop { 0xbbffffff };
// Bottom colour of the menu's outline.
const juce::Colour kOutlineColourBottom { 0xbb888888 };

#pragma once
#include <juce_graphics/juce_graphics.h>

// The typefaces compiled into the plug-in.
namespace GuiFonts
{
    // A new typeface on the embedded Inter variable font (default instance).
    juce::Typeface::Ptr CreateInter();
    // A new typeface on the embedded Sora Regular.
    juce::Typeface::Ptr CreateSoraRegular();
    // A new typeface on the embedded Sora Bold.
    juce::Typeface::Ptr CreateSoraBold();
    // Sizes of the embedded font files, in bytes.
    int InterDataSize();
    int SoraRegularDataSize();
    int SoraBoldDataSize();
}

#pragma once
#include <juce_gui_basics/juce_gui_basics.h>

// The folder browser's colours (translucent white on black) and button fonts.
class FileListLookAndFeel : public juce::LookAndFeel_V4
{
public:
    // Sets the browser's scroll-bar and button colours.
    FileListLookAndFeel();
    // A plain font half as high as the button.
    juce::Font getTextButtonFont (juce::TextButton& button, int buttonHeight) override;
};

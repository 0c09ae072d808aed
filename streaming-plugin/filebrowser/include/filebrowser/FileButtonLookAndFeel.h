#pragma once
#include "filebrowser/FileListLookAndFeel.h"

// The look of an entry's button: its caption sits on the left.
class FileButtonLookAndFeel : public FileListLookAndFeel
{
public:
    // Draws the caption left-justified and vertically centred, in at most two lines.
    void drawButtonText (juce::Graphics& g, juce::TextButton& button, bool isHighlighted, bool isDown) override;
};

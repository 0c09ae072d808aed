#pragma once
#include "clipboard/Clipboard.h"

namespace clipboard
{

// The desktop's clipboard through JUCE's system clipboard (the X selection on Linux).
class DesktopClipboard : public Clipboard
{
public:
    // The text the desktop clipboard holds, as JUCE reads it; empty without a display.
    juce::String GetText() override;
    // Puts `text` on the desktop clipboard.
    void SetText (const juce::String& text) override;
};

} // namespace clipboard

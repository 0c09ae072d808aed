#pragma once
#include <juce_core/juce_core.h>

namespace clipboard
{

// Plain text on a clipboard. The screens read invitation links from it and write them to it.
// Message thread only: the desktop clipboard talks to the window system.
class Clipboard
{
public:
    virtual ~Clipboard() = default;

    // The clipboard's text; empty when it holds none.
    virtual juce::String GetText() = 0;
    // Replaces the clipboard's content with `text`.
    virtual void SetText (const juce::String& text) = 0;

    // The clipboard in use: the installed one, else the desktop clipboard.
    static Clipboard& Current();
    // Makes `replacement` (not owned) the clipboard in use; null goes back to the desktop one.
    // Returns the clipboard that was installed before (null for the desktop one).
    static Clipboard* Install (Clipboard* replacement);
};

} // namespace clipboard

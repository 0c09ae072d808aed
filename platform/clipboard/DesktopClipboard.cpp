/*
 * Forwards both calls straight to JUCE's system clipboard and caches nothing, so a read reflects
 * what other programs put there.
 */
#include "clipboard/DesktopClipboard.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace clipboard
{

juce::String DesktopClipboard::GetText()
{
    return juce::SystemClipboard::getTextFromClipboard();
}

void DesktopClipboard::SetText (const juce::String& text)
{
    juce::SystemClipboard::copyTextToClipboard (text);
}

} // namespace clipboard

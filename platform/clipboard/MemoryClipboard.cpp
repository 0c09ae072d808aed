/*
 * Keeps the text in a member and counts calls; the constructor's initial text does not count as a
 * write.
 */
#include "clipboard/MemoryClipboard.h"

namespace clipboard
{

MemoryClipboard::MemoryClipboard (juce::String text) : m_text (std::move (text)) {}

juce::String MemoryClipboard::GetText()
{
    ++m_reads;
    return m_text;
}

void MemoryClipboard::SetText (const juce::String& text)
{
    ++m_writes;
    m_text = text;
}

} // namespace clipboard

#pragma once
#include "clipboard/Clipboard.h"

namespace clipboard
{

// A clipboard that lives in memory: what tests put on it and read back, and how often.
class MemoryClipboard : public Clipboard
{
public:
    // Starts with `text`.
    explicit MemoryClipboard (juce::String text = {});

    // The stored text.
    juce::String GetText() override;
    // Stores `text`.
    void SetText (const juce::String& text) override;

    // How many times the text was read.
    int GetReadCount() const { return m_reads; }
    // How many times the text was written.
    int GetWriteCount() const { return m_writes; }

private:
    juce::String m_text;
    int m_reads = 0;
    int m_writes = 0;
};

} // namespace clipboard

/*
 * Keeps a text beside a boolean parameter: Announce stores the text and then raises the value, so
 * a host that reacts to the raise reads the new text. A spin lock guards the shared string.
 */
#include "AudioParameterWithText.h"

AudioParameterWithText::AudioParameterWithText (const juce::String& id, const juce::String& name)
    : juce::AudioParameterBool (juce::ParameterID { id, 1 }, name, false)
{
}

juce::String AudioParameterWithText::getText (float /*value*/, int maximumStringLength) const
{
    if (maximumStringLength <= 0)
        return {};
    const auto text = GetCurrentText();
    // juce::String counts and cuts in code points, never inside a UTF-8 sequence.
    return text.length() <= maximumStringLength ? text : text.substring (0, maximumStringLength);
}

void AudioParameterWithText::Announce (const juce::String& newText)
{
    {
        // The lock ends before the notification, because a listener calling getText from it would
        // spin forever on this non-recursive lock.
        const juce::SpinLock::ScopedLockType lock (m_textLock);
        m_text = newText;
    }
    if (! get()) // the value is below 0.5
        setValueNotifyingHost (1.0f);
}

juce::String AudioParameterWithText::GetCurrentText() const
{
    const juce::SpinLock::ScopedLockType lock (m_textLock);
    return m_text;
}

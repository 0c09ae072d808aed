#pragma once
#include <juce_audio_processors/juce_audio_processors.h>

// A boolean host parameter that carries a text for the hosting application: the host reads the
// text as the parameter's display text, and a raise of the value to 1.0 announces a new one.
// The text is replaced on the message thread and read on the host's threads.
class AudioParameterWithText : public juce::AudioParameterBool
{
public:
    // A parameter with `id` (version hint 1) and `name`, default false, automatable, not meta.
    AudioParameterWithText (const juce::String& id, const juce::String& name);

    // The text cut to `maximumStringLength` characters (whole code points), whatever `value` is.
    juce::String getText (float value, int maximumStringLength) const override;

    // Replaces the text; raises the value to 1.0, telling the host, only while it is below 0.5.
    void Announce (const juce::String& newText);
    // The whole current text.
    juce::String GetCurrentText() const;

private:
    mutable juce::SpinLock m_textLock; // held only for a reference-count change of the string
    juce::String m_text;
};

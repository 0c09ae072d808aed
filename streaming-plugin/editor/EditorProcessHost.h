#pragma once
#include <CProcessHost.h>
#include <juce_audio_processors/juce_audio_processors.h>

// The processor as the connected screen asks about it: the channel counts of its main buses.
// The editor hands this to the screen because the processor keeps its own engine-facing side
// private; every call reads the processor's current bus layout.
class EditorProcessHost : public CProcessHost
{
public:
    // Answers for `processor`, which must outlive this.
    explicit EditorProcessHost (juce::AudioProcessor& processor) : m_processor (processor) {}

    // Suspends or resumes the processor's render calls.
    void SuspendProcessing (bool suspend) override { m_processor.suspendProcessing (suspend); }
    // Channels of the processor's main input bus; 0 when it has none.
    int GetMainInputChannels() const override { return m_processor.getMainBusNumInputChannels(); }
    // Channels of the processor's main output bus; 0 when it has none.
    int GetMainOutputChannels() const override { return m_processor.getMainBusNumOutputChannels(); }

private:
    juce::AudioProcessor& m_processor;
};

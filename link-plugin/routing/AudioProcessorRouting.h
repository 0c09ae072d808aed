#pragma once
// Base of the link plug-in's processor: keeps the processor's copies of its layout tables and
// works out the channel order of the input bus each time the host prepares the processor.
#include "routing/MultiChannelFormats.h"

#include <juce_audio_processors/juce_audio_processors.h>

class AudioProcessorRouting : public juce::AudioProcessor
{
public:
    ~AudioProcessorRouting() override;

    // The channel order of the input bus found by the last preparation (stereo before any).
    MultiChannelFormats getInputMultiChannelFormat() const noexcept { return inputMultiChannelFormat; }

    // This processor's copy of the accepted-layout table chosen for its host.
    const LayoutsMap& getLayoutsMap() const noexcept { return layoutsMap; }

    // This processor's copy of the channel-order table.
    const MultiChannelDataMap& getMultiChannelDataMap() const noexcept { return multiChannelDataMap; }

protected:
    // Declares the buses; the tables stay empty until chooseTables().
    explicit AudioProcessorRouting (const BusesProperties& buses);

    // Copies the tables for `hostName`; the subclass's constructor calls it once.
    void chooseTables (const juce::String& hostName);

    // Recomputes the input's channel order; call at the start of prepareToPlay.
    void internalPrepareToPlay();

    // Sets the input's channel order from the current layout of input bus 0.
    void updateLayout();

private:
    LayoutsMap layoutsMap;
    MultiChannelDataMap multiChannelDataMap;
    MultiChannelFormats inputMultiChannelFormat = MultiChannelFormats::Stereo;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AudioProcessorRouting)
};

/*
 * Fills the layout tables from the host's name, then derives the input's channel order from the
 * current bus layout at each preparation. The tables must be chosen before that: with an empty
 * one, every input wider than two channels comes out as stereo.
 */
#include "routing/AudioProcessorRouting.h"

#include "routing/ChannelRouting.h"
#include "routing/LayoutTables.h"

AudioProcessorRouting::AudioProcessorRouting (const BusesProperties& buses)
    : juce::AudioProcessor (buses)
{
}

AudioProcessorRouting::~AudioProcessorRouting() = default;

void AudioProcessorRouting::chooseTables (const juce::String& hostName)
{
    layoutsMap = chooseLayoutsMap (hostName);
    multiChannelDataMap = AuMultiChannelDataMap();
}

void AudioProcessorRouting::internalPrepareToPlay()
{
    updateLayout();
}

void AudioProcessorRouting::updateLayout()
{
    // Without both directions there is no route to describe; keep what we had.
    if (getBusCount (true) == 0 || getBusCount (false) == 0)
        return;

    // The count covers all input buses, the channel set only the main one.
    inputMultiChannelFormat = routeInputChannelFormat (layoutsMap,
                                                       getTotalNumInputChannels(),
                                                       getBusesLayout().getMainInputChannelSet());
}

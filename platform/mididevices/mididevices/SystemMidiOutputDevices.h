#pragma once
#include "mididevices/MidiOutputDevices.h"

// The MIDI output devices of this machine, through JUCE (ALSA sequencer ports on Linux). With no
// sequencer the list is empty and nothing opens.
class SystemMidiOutputDevices : public MidiOutputDevices
{
public:
    std::vector<Device> GetOutputDevices() override;
    std::unique_ptr<MidiOutputPort> Open (const juce::String& identifier) override;
};

/*
 * Finds a MIDI output by name; if the first match fails, no other is tried.
 */
#include "mididevices/MidiOutputDevices.h"

std::unique_ptr<MidiOutputPort> MidiOutputDevices::OpenFirstNamed (const juce::String& name)
{
    for (const auto& device : GetOutputDevices())
        if (device.name == name)
            return Open (device.identifier);
    return nullptr;
}

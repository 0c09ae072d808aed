// The TSan build compiles no audio-device module: there the system lists no MIDI outputs, which
// is what a machine without a MIDI sequencer shows too.
#include "mididevices/SystemMidiOutputDevices.h"

std::vector<MidiOutputDevices::Device> SystemMidiOutputDevices::GetOutputDevices()
{
    return {};
}

std::unique_ptr<MidiOutputPort> SystemMidiOutputDevices::Open (const juce::String&)
{
    return nullptr;
}

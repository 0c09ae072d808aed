/*
 * Lists and opens the machine's MIDI outputs through JUCE. Listing copies each device's name and
 * identifier, and opening by such an identifier yields a port that owns the JUCE output.
 */
#include "mididevices/SystemMidiOutputDevices.h"

#include <juce_audio_devices/juce_audio_devices.h>

namespace
{
// An open JUCE output; the device closes with it.
class JuceMidiOutputPort : public MidiOutputPort
{
public:
    explicit JuceMidiOutputPort (std::unique_ptr<juce::MidiOutput> output) : m_output (std::move (output)) {}
    juce::String GetName() const override { return m_output->getName(); }

private:
    std::unique_ptr<juce::MidiOutput> m_output;
};
} // namespace

std::vector<MidiOutputDevices::Device> SystemMidiOutputDevices::GetOutputDevices()
{
    std::vector<Device> devices;
    for (const auto& info : juce::MidiOutput::getAvailableDevices())
        devices.push_back ({ info.name, info.identifier });
    return devices;
}

std::unique_ptr<MidiOutputPort> SystemMidiOutputDevices::Open (const juce::String& identifier)
{
    auto output = juce::MidiOutput::openDevice (identifier);
    // A failed open must stop here, because the port's GetName uses its output without a null
    // check.
    if (output == nullptr)
        return nullptr;
    return std::make_unique<JuceMidiOutputPort> (std::move (output));
}

#pragma once
#include <juce_core/juce_core.h>

#include <memory>
#include <vector>

// One MIDI output device that is open; closing it is destroying this object.
class MidiOutputPort
{
public:
    virtual ~MidiOutputPort() = default;
    // The device's name as the system lists it.
    virtual juce::String GetName() const = 0;
};

// The system's MIDI output devices: what can be listed and opened.
class MidiOutputDevices
{
public:
    // One listed device: the name users see and the identifier that opens it.
    struct Device
    {
        juce::String name;
        juce::String identifier;
    };

    virtual ~MidiOutputDevices() = default;
    // The output devices present now, in the system's order.
    virtual std::vector<Device> GetOutputDevices() = 0;
    // Opens the device of `identifier`; null when it is gone or cannot be opened.
    virtual std::unique_ptr<MidiOutputPort> Open (const juce::String& identifier) = 0;

    // Opens the first device whose name is exactly `name`; null when there is none or it fails.
    std::unique_ptr<MidiOutputPort> OpenFirstNamed (const juce::String& name);
};

#pragma once
#include "mididevices/MidiOutputDevices.h"

#include <memory>
#include <vector>

// A device list held in memory: tests choose the devices and see which are open.
class FakeMidiOutputDevices : public MidiOutputDevices
{
public:
    // What the fake knows of one device.
    struct State
    {
        Device device;
        bool opens = true;   // false: opening it fails
        int openCount = 0;   // ports currently open
        int opened = 0;      // opens so far
    };

    // Adds a device named `name` (identifier "fake:<n>").
    void Add (const juce::String& name, bool opens = true)
    {
        auto state = std::make_shared<State>();
        state->device = { name, "fake:" + juce::String ((int) m_states.size()) };
        state->opens = opens;
        m_states.push_back (state);
    }
    // The state of the `index`th device added.
    const State& At (size_t index) const { return *m_states.at (index); }
    // Calls of GetOutputDevices so far.
    int ListCalls() const { return m_listCalls; }

    std::vector<Device> GetOutputDevices() override
    {
        ++m_listCalls;
        std::vector<Device> devices;
        for (const auto& s : m_states)
            devices.push_back (s->device);
        return devices;
    }

    std::unique_ptr<MidiOutputPort> Open (const juce::String& identifier) override
    {
        for (const auto& s : m_states)
            if (s->device.identifier == identifier && s->opens)
                return std::make_unique<Port> (s);
        return nullptr;
    }

private:
    class Port : public MidiOutputPort
    {
    public:
        explicit Port (std::shared_ptr<State> state) : m_state (std::move (state)) { ++m_state->openCount; ++m_state->opened; }
        ~Port() override { --m_state->openCount; }
        juce::String GetName() const override { return m_state->device.name; }

    private:
        std::shared_ptr<State> m_state;
    };

    std::vector<std::shared_ptr<State>> m_states;
    int m_listCalls = 0;
};

#pragma once
#include "mididevices/MidiOutputDevices.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>

// What the connected screen takes from its surroundings: where the invitation links point, where
// the beta marker lives, how the hub is looked up, the clipboard and the MIDI device list. The
// defaults are the product's own; tests replace them.
struct CGUI_ConnectedSettings
{
    // Session page that an invitation link opens.
    juce::String regularAddress { "https://tavisk.tolvane.com/session" };
    // Session page of the beta, used while the marker file exists.
    juce::String betaAddress { "https://beta.tavisk.tolvane.com/session" };
    // The maker's folder that may hold the beta marker "TK_BETA.txt" (the link plug-in's setting).
    juce::String makerFolder { DefaultMakerFolder() };
    // Hub name when the current connection names none; empty function: the engine's cached lookup.
    std::function<juce::String()> hubLookup;
    // Puts a text on the system clipboard; empty function: JUCE's system clipboard.
    std::function<void (const juce::String&)> copyToClipboard;
    // Where the "Tavisk MTC" output is looked for; null: the system's devices.
    std::shared_ptr<MidiOutputDevices> midiDevices;

    // The maker's folder as the link plug-in finds it: $TOLVANE_LINK_MAKER_DIR when it is an
    // absolute path, else the folder the suite was built for.
    static juce::String DefaultMakerFolder();
};

#pragma once
#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

class CGUI_Connected;
class TaviskPluginProcessor;

// The full plug-in editor that a panel's connection window shows, and the connected screen
// inside it, which the panels' Invite and Video controls drive and whose notes go to the host.
struct ConnectionEditor
{
    std::unique_ptr<juce::AudioProcessorEditor> editor; // the editor, owned by the window
    CGUI_Connected* connectedScreen = nullptr;          // inside `editor`; never null once made
};

// Builds the plug-in editor a connection window holds for `processor`, without an HTTP client.
ConnectionEditor MakeConnectionEditor (TaviskPluginProcessor& processor);

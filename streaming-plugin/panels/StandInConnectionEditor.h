#pragma once
#include "CGUI_Connected.h"
#include "CGUI_ConnectedParent.h"

#include <juce_audio_processors/juce_audio_processors.h>

class TaviskPluginProcessor;

// The editor of the connection window until the plug-in's own editor takes its place: the
// connected screen of the processor's engine, set up as the plug-in editor sets it up, at the
// collapsed or expanded width that the screen asks for. Message thread only.
class StandInConnectionEditor : public juce::AudioProcessorEditor, public CGUI_ConnectedParent
{
public:
    // An editor for `processor` holding a connected screen registered with its engine.
    explicit StandInConnectionEditor (TaviskPluginProcessor& processor);
    // The screen leaves the engine's listeners in its own destructor.
    ~StandInConnectionEditor() override;

    // The connected screen.
    CGUI_Connected& GetConnectedScreen() { return *m_connected; }

    // Takes the screen's expanded flag: 858 wide when expanded, else 452.
    void UpdateCollapseExpand (bool expanded) override;
    // Nothing: the screen covers the editor.
    void paint (juce::Graphics&) override {}
    // Places the screen at the editor's origin.
    void resized() override;

private:
    std::unique_ptr<CGUI_Connected> m_connected;
};

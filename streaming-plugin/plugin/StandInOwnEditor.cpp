/*
 * Paints whether the engine's session is connected, taking the state once at construction and then
 * from OnUpdateState. The editor stays in the engine's listener set until its destructor, so the
 * engine must outlive it.
 */
#include "StandInOwnEditor.h"

#include <CTaviskProcess.h>

StandInOwnEditor::StandInOwnEditor (juce::AudioProcessor& processor, CTaviskProcess& engine)
    : juce::AudioProcessorEditor (processor), m_engine (engine)
{
    // Creates the shared weak reference early, so that OnUpdateState does not have to create it on
    // another thread.
    juce::Component::SafePointer<StandInOwnEditor> self (this); // made before any other thread reads it
    juce::ignoreUnused (self);
    setSize (452, 538);
    m_connected = engine.GetSession().PeekState() == kSessionConnected;
    m_engine.AddListener (this);
}

StandInOwnEditor::~StandInOwnEditor()
{
    m_engine.RemoveListener (this);
}

void StandInOwnEditor::showVideoSpinner (bool show)
{
    m_spinnerShown = show;
    // Repaints directly instead of posting, so this belongs on the message thread.
    repaint();
}

void StandInOwnEditor::OnUpdateState (bool connected, EServerDisconnectReason)
{
    m_connected = connected;
    juce::Component::SafePointer<StandInOwnEditor> self (this);
    // The editor may be closed before this runs, which the safe pointer detects.
    juce::MessageManager::callAsync ([self] {
        if (auto* editor = self.getComponent())
            editor->repaint();
    });
}

void StandInOwnEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff323e44));
    g.setColour (juce::Colours::white);
    g.setFont (20.0f);
    g.drawFittedText (m_connected ? "Tavisk - connected" : "Tavisk - not connected", getLocalBounds(),
                      juce::Justification::centred, 1);
}

#pragma once
#include <CProcessNotificationsCallback.h>
#include <juce_audio_processors/juce_audio_processors.h>

class CTaviskProcess;

// The plug-in's own editor until the real screens exist: 452 x 538, listens to the engine,
// shows whether the session is connected, and keeps a video spinner flag.
class StandInOwnEditor : public juce::AudioProcessorEditor, public CProcessNotificationsCallback
{
public:
    // An editor for `processor` whose engine is `engine`; joins the engine's listener set.
    StandInOwnEditor (juce::AudioProcessor& processor, CTaviskProcess& engine);
    // Leaves the engine's listener set.
    ~StandInOwnEditor() override;

    // Shows or hides the busy spinner over the Video control.
    void showVideoSpinner (bool show);
    // Whether the spinner shows, and the last session state heard.
    bool IsSpinnerShown() const { return m_spinnerShown; }
    bool IsConnected() const { return m_connected; }

    void OnUpdateState (bool connected, EServerDisconnectReason reason) override;
    void paint (juce::Graphics& g) override;

private:
    CTaviskProcess& m_engine;
    std::atomic<bool> m_spinnerShown { false }, m_connected { false };
};

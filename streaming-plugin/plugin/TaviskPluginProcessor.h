#pragma once
#include "AudioParameterWithText.h"

#include <CMyWebSocket.h>
#include <CRenderPath.h>
#include <CSavedState.h>
#include <secretstore/SharedSecretStore.h>
#include <CTaviskProcess.h>
#include <HttpStreamProvider.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

// The audio processor of the streaming plug-in Tavisk. It owns the streaming engine and the
// HTTP client, declares the buses "Input", "Output" and "In-Talkback", creates the host
// parameters "Mode", "Message" and "InternalMessage" only inside a maker host application,
// hands preparation and release to the engine and its listeners, renders every block through
// CRenderPath while a session is connected, and chooses the editor from "Mode".
class TaviskPluginProcessor : public juce::AudioProcessor,
                              public juce::AudioProcessorParameter::Listener,
                              private CProcessHost
{
public:
    // What the code that makes a processor may choose instead of the product's defaults: the host
    // code instead of the host program's name, where the companion video bridge keeps its pipes,
    // and where sessions connect. The plug-in's own entry point chooses nothing; nothing here is
    // read from outside the process.
    struct Options
    {
        std::optional<int> hostCode;   // empty: detect from the host program's file name
        VideoBridgeSettings video;     // the bridge's folder, info file and launch command
        std::optional<ConnectionSettings> connection; // empty: the product's relay
        std::optional<CMyWebSocket::Options> transport; // empty: the transport's defaults
    };

    // A processor as a host creates it: the product's relay, trust store and video bridge.
    TaviskPluginProcessor();
    // A processor with the given seams.
    explicit TaviskPluginProcessor (Options options);
    // Stops listening to "Mode", cancels HTTP requests, then ends the session and its threads.
    ~TaviskPluginProcessor() override;

    // ---- juce::AudioProcessor ----
    const juce::String getName() const override { return "Tavisk"; }
    // Takes the host's rate and maximum block into the engine, resets it, tells the listeners.
    void prepareToPlay (double sampleRate, int maximumBlockSize) override;
    // Clears the play-head values and tells the listeners.
    void releaseResources() override;
    // The render path: nothing unless the session is connected.
    void processBlock (juce::AudioBuffer<float>& block, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    bool isMidiEffect() const override { return false; }
    // The own editor for "Mode" 0, else a host editor with the panel of the mode.
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    // Saved session state: the engine's session settings as a JSON block (passwords go to the
    // secret store); the open editor's controls are pulled before a save and refreshed after a restore.
    void getStateInformation (juce::MemoryBlock& destination) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    // Main input and main output of the same channel set with 1 to 16 channels.
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    // ---- juce::AudioProcessorParameter::Listener ("Mode") ----
    // Re-skins the open host panel with the new mode, on the message thread.
    void parameterValueChanged (int parameterIndex, float newValue) override;
    void parameterGestureChanged (int, bool) override {}

    // ---- for the editors and panels ----
    // The streaming engine.
    CTaviskProcess& GetProcess() { return m_engine; }
    // The HTTP client that the own editor hands to the folder browser.
    HttpStreamClient& GetHttpClient() { return m_http; }
    // The host parameters; null outside maker host applications.
    juce::AudioParameterInt* GetModeParameter() const { return m_modeParameter; }
    AudioParameterWithText* GetMessageParameter() const { return m_messageParameter; }
    AudioParameterWithText* GetInternalMessageParameter() const { return m_internalMessageParameter; }
    // "Mode" rounded to the nearest integer; 0 when the parameter does not exist.
    int GetMode() const;

private:
    // ---- CProcessHost ----
    void SuspendProcessing (bool suspend) override { suspendProcessing (suspend); }
    int GetMainInputChannels() const override;
    int GetMainOutputChannels() const override;
    void OnVideoReady() override;

    // "Input" stereo, "Output" stereo, "In-Talkback" mono and disabled.
    static BusesProperties MakeBuses();
    void UpdateSkinOfActiveEditor();

    CTaviskProcess m_engine;
    juce::AudioParameterInt* m_modeParameter = nullptr;
    AudioParameterWithText* m_messageParameter = nullptr;
    AudioParameterWithText* m_internalMessageParameter = nullptr;
    HttpStreamProvider m_http;
    CSavedState m_state; // after the engine: destroyed before it

public:
    // Status for the hosting application (the Dovrin panel sets 1 on Start, 2 on Disconnect).
    int hostStatus = 0;
    // Called with the new hostStatus right after a panel changed it, when set.
    std::function<void (int)> hostStatusListener;

private:
    CRenderPath m_render; // scratch of the render path, sized by prepareToPlay

    JUCE_DECLARE_WEAK_REFERENCEABLE (TaviskPluginProcessor)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TaviskPluginProcessor)
};

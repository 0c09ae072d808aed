#pragma once
#include "CGUI_Connected.h"
#include "CGUI_ConnectedParent.h"
#include "CGUI_ConnectedProbe.h"
#include "FakeMidiOutputDevices.h"

#include <CProcessHost.h>
#include <CTaviskProcess.h>
#include <testkit/TempDir.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// The processor as the screen and the engine see it: settable channel counts; "ready" from the
// companion application hides the screen's spinner, as the processor does for its own editor.
class ScreenTestHost : public CProcessHost
{
public:
    void SuspendProcessing (bool) override {}
    int GetMainInputChannels() const override { return inputs.load(); }
    int GetMainOutputChannels() const override { return outputs.load(); }
    void OnVideoReady() override
    {
        if (screen != nullptr)
            screen->showVideoSpinner (false);
    }
    std::atomic<int> inputs { 2 }, outputs { 2 };
    CGUI_Connected* screen = nullptr;
};

// A transport that is open at once and keeps the text messages sent through it.
class OpenTransport : public CMyTransportLayer
{
public:
    bool Init (std::string) override { return true; }
    bool Send (std::string text) override;
    bool Send (const nlohmann::json& message) override;
    bool Send (std::vector<uint8_t>) override { return true; }
    bool IsConnected() const override { return running; }
    void Disconnect (bool) override { running = false; }
    bool IsRunning() const override { return running; }
    bool ForceClose (int) override { running = false; return true; }
    bool Connect() override { return true; }
    // Text messages whose "command" is `command`.
    size_t CountCommands (const std::string& command);

    std::atomic<bool> running { true };

private:
    std::mutex m_mutex;
    std::vector<std::string> m_texts;
};

// The plug-in's editor as the screen sees it: takes the expanded flag and sizes the screen.
class RecordingEditor : public juce::Component, public CGUI_ConnectedParent
{
public:
    void UpdateCollapseExpand (bool expanded) override;
    std::vector<bool> calls;
};

// Where the screen's messages go instead of its bubble (the host panels' hook).
class MessageRecorder : public CCommonComponent
{
public:
    MessageRecorder() : CCommonComponent (nullptr) {}
    struct Message
    {
        juce::String text;
        ETooltipPosition position;
        juce::Component* anchor;
    };
    void DisplayMessage (const juce::String& text, ETooltipPosition position, juce::Component* anchor, int) override
    {
        messages.push_back ({ text, position, anchor });
    }
    std::vector<Message> messages;
};

// An engine, its host, a connected screen inside a stand-in editor, a clipboard and MIDI devices,
// all private to one test. The screen is set up the way the editor sets it up.
struct ConnectedScreenRig
{
    // `outputs`: main output bus channels; `mainChannels`/`sideChain`: the wanted configuration.
    explicit ConnectedScreenRig (int outputs = 2, int mainChannels = 2, int sideChain = 0, bool build = true);
    ~ConnectedScreenRig();

    // Makes the screen (with `settings` adjusted by the rig: clipboard, MIDI, maker folder).
    void Build();
    // Opens a session in `role` through an open transport and waits until the screen has seen it.
    bool Connect (EConnectionRole role, uint32_t clients = 1);
    // Ends the session and waits until the engine is idle again.
    bool Disconnect();
    // Sets the owner's configuration as a client receives it.
    void SetRemote (EStreamType type, double rate, unsigned latencyMs);

    CGUI_ConnectedProbe Probe() { return CGUI_ConnectedProbe (*screen); }

    testkit::TempDir dir { "tavisk-connected" };
    ScreenTestHost host;
    std::unique_ptr<CTaviskProcess> engine;
    std::shared_ptr<FakeMidiOutputDevices> midi = std::make_shared<FakeMidiOutputDevices>();
    CGUI_ConnectedSettings settings;
    std::vector<juce::String> clipboard;
    MessageRecorder messages;
    RecordingEditor editor;
    std::unique_ptr<CGUI_Connected> screen;
    std::shared_ptr<OpenTransport> transport;
};

// New pictures for a screen: the message bubble and the slider thumb.
std::unique_ptr<juce::Drawable> BubblePicture();
std::unique_ptr<juce::Drawable> ThumbPicture();

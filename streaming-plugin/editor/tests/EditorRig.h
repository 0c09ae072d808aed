#pragma once
#include "TaviskProcessorEditor.h"
#include "TaviskPluginProcessor.h"

#include <CMyTransportLayer.h>
#include <FakeMidiOutputDevices.h>
#include <testkit/TempDir.h>

#include <atomic>
#include <memory>
#include <optional>
#include <vector>

// A relay connection that is open at once and drops what is sent through it.
class OpenTransport : public CMyTransportLayer
{
public:
    bool Init (std::string) override { return true; }
    bool Send (std::string) override { return true; }
    bool Send (const nlohmann::json&) override { return true; }
    bool Send (std::vector<uint8_t>) override { return true; }
    bool IsConnected() const override { return running; }
    void Disconnect (bool) override { running = false; }
    bool IsRunning() const override { return running; }
    bool ForceClose (int) override { running = false; return true; }
    bool Connect() override { return true; }
    std::atomic<bool> running { true };
};

// A processor whose settings, companion bridge and clipboard are private to one test, and the
// plug-in editor on it.
struct EditorRig
{
    EditorRig();
    ~EditorRig();

    // Stores `text` as the "ScaleFactor" of the settings file on disk (nothing: removes it).
    void WriteStoredScale (std::optional<juce::String> text);
    // The "ScaleFactor" the settings hold now (the open store, or the file when it is closed).
    juce::String StoredScale();

    // Opens the editor (replacing an open one).
    TaviskProcessorEditor& Open();
    // Closes the editor, as the host does.
    void Close();

    // Opens a session as owner through an open transport; true once the engine is connected and
    // the message loop has delivered the report.
    bool Connect();
    // Ends the session; true once the engine is idle again and the report has arrived.
    bool Disconnect();
    // Clicks the connected screen's expand/collapse button.
    void ClickExpand();

    // The editor's size as (width, height).
    std::pair<int, int> Size() const { return { editor->getWidth(), editor->getHeight() }; }
    // The fixed aspect ratio of the editor's constrainer.
    double AspectRatio() const { return editor->getConstrainer()->getFixedAspectRatio(); }

    testkit::TempDir dir { "tavisk-editor" };
    std::shared_ptr<FakeMidiOutputDevices> midi = std::make_shared<FakeMidiOutputDevices>();
    std::vector<juce::String> copiedLinks;
    std::unique_ptr<TaviskPluginProcessor> processor;
    std::unique_ptr<TaviskProcessorEditor> editor;
    std::shared_ptr<OpenTransport> transport;
};

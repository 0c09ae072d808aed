#pragma once
#include "screen_init/CGUI_Init.h"

#include <clipboard/MemoryClipboard.h>
#include <clipboard/ScopedClipboard.h>
#include <testkit/TempDir.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

// The processor as the engine sees it: counts suspensions around reconfigurations.
class RigHost : public CProcessHost
{
public:
    void SuspendProcessing (bool suspend) override { suspend ? ++suspends : ++resumes; }
    int GetMainInputChannels() const override { return 2; }
    int suspends = 0, resumes = 0;
};

// An HTTP client that sends nothing and records its owner and requests.
class RecordingHttpClient : public HttpStreamClient
{
public:
    void setHttpStreamResponseOwner (HttpStreamResponseOwner* newOwner) override { owner = newOwner; }
    void run (const juce::URL& url, const juce::String& body, const int&, std::shared_ptr<HttpStreamResponseContext>) override
    {
        urls.push_back (url.toString (true));
        bodies.push_back (body);
    }
    HttpStreamResponseOwner* owner = nullptr;
    std::vector<juce::String> urls, bodies;
};

// A screen whose session list only counts how often it was opened (no display needed).
class TestInitScreen : public CGUI_Init
{
public:
    using CGUI_Init::CGUI_Init;
    int listOpenings = 0;
    bool openRealList = false;

protected:
    void ShowSessionList() override
    {
        ++listOpenings;
        if (openRealList)
            CGUI_Init::ShowSessionList();
    }
};

// One connection attempt as the screen made it, with the engine fields at that moment.
struct ConnectCall
{
    std::string link;
    EConnectionRole role = EConnectionRole::none;
    bool broadcast = false;
    juce::String sessionName, id, ownerPassword, clientPassword;
};

// A not-connected screen on a real engine with a private settings folder and clipboard, as the
// editor sets it up (engine handed over, lists filled from it, registered as a listener).
struct InitScreenRig
{
    // Builds the rig; with `recordConnects` the screen's connection attempts are recorded and
    // answered with `connectResult` instead of reaching the engine.
    explicit InitScreenRig (bool recordConnects = true);
    ~InitScreenRig();

    // Destroys the screen as the editor would (it leaves the engine's listeners itself).
    void DestroyScreen();
    // Builds a new screen on the engine as the editor does (after DestroyScreen, or at first).
    void CreateScreen (bool recordConnects = true);
    // Fills the engine's recent list with (name, id, password) triples and rebuilds the field.
    void SetRecent (const std::vector<CTaviskProcess::CRecent>& entries);
    // The session field's items as (text, id, enabled).
    struct Item
    {
        juce::String text;
        int id = 0;
        bool enabled = true;
        bool operator== (const Item& o) const { return text == o.text && id == o.id && enabled == o.enabled; }
    };
    std::vector<Item> SessionItems();
    // Runs the message loop so that posted calls and asynchronous list notifications arrive.
    static void Settle();

    testkit::TempDir dir { "tavisk-init-screen" };
    clipboard::MemoryClipboard clipboardText;
    clipboard::ScopedClipboard useClipboard { clipboardText };
    RigHost host;
    RecordingHttpClient http;
    std::unique_ptr<CTaviskProcess> engine;
    std::unique_ptr<TestInitScreen> screen;
    std::vector<ConnectCall> connects;
    bool connectResult = true;
};

// Holds JUCE's current modifier keys for one test and clears them afterwards.
class ScopedModifiers
{
public:
    explicit ScopedModifiers (int flags) { juce::ModifierKeys::currentModifiers = juce::ModifierKeys (flags); }
    ~ScopedModifiers() { juce::ModifierKeys::currentModifiers = juce::ModifierKeys(); }
};

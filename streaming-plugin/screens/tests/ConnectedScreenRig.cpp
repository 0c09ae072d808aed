/*
 * Builds the surroundings in which the connected screen is tested: a real engine on a test host, a
 * transport that only stores what is sent, an editor that records width requests, and a clipboard
 * list. The constructor prepares engine and settings, Build() creates the screen and attaches it,
 * and Connect() then plays the server's part until the session reports itself connected.
 * Connecting and disconnecting run the message loop, so call them from the message thread.
 */
#include "ConnectedScreenRig.h"

#include <tavisk_gui/Artwork.h>
#include <testkit/JuceTestSupport.h>

#include <nlohmann/json.hpp>

using namespace std::chrono_literals;

bool OpenTransport::Send (std::string text)
{
    std::lock_guard<std::mutex> lock (m_mutex);
    m_texts.push_back (std::move (text));
    return true;
}

// Leaves the locking to the text overload; the mutex is not recursive, so locking here as well
// would block.
bool OpenTransport::Send (const nlohmann::json& message) { return Send (message.dump()); }

size_t OpenTransport::CountCommands (const std::string& command)
{
    std::lock_guard<std::mutex> lock (m_mutex);
    size_t n = 0;
    for (const auto& t : m_texts)
    {
        // With exceptions off, text that is not JSON gives a discarded value, which is no object
        // and is not counted.
        const auto j = nlohmann::json::parse (t, nullptr, false);
        n += j.is_object() && j.value ("command", std::string()) == command;
    }
    return n;
}

void RecordingEditor::UpdateCollapseExpand (bool expanded)
{
    calls.push_back (expanded);
    for (auto* child : getChildren())
        child->setSize (expanded ? CGUI_Connected::kExpandedWidth : CGUI_Connected::kCollapsedWidth,
                        CGUI_Connected::kHeight);
}

std::unique_ptr<juce::Drawable> BubblePicture() { return Artwork::CreateDrawable ("resource_CCommonComponent_message_bubble_svg"); }
std::unique_ptr<juce::Drawable> ThumbPicture() { return Artwork::CreateDrawable ("resource_CCustomLookAndFeel_slider_thumb_svg"); }

// Pass build as false to change the settings first, then call Build(), since the screen receives
// them when it is constructed.
ConnectedScreenRig::ConnectedScreenRig (int outputs, int mainChannels, int sideChain, bool build)
{
    host.outputs = outputs;
    host.inputs = mainChannels;
    VideoBridgeSettings video;
    video.folder = dir.path() + "/";
    video.infoFile = dir.file ("info");
    video.launchCommand = { "/bin/true" };
    engine = std::make_unique<CTaviskProcess> (&host, video);
    engine->wanted.sampleRate = 48000.0;
    engine->wanted.blockSize = 512;
    engine->wanted.mainChannels = mainChannels;
    engine->wanted.sideChainChannels = sideChain;
    engine->wanted.streamType = EStreamType::opus512;
    // Comes after the wanted format is filled in, so that the buffers are set up for it.
    engine->ResetBuffers();

    settings.makerFolder = juce::String (dir.path());
    settings.regularAddress = "https://tavisk.example/session";
    settings.betaAddress = "https://beta.tavisk.example/session";
    settings.copyToClipboard = [this] (const juce::String& text) { clipboard.push_back (text); };
    settings.midiDevices = midi;
    editor.setSize (CGUI_Connected::kCollapsedWidth, CGUI_Connected::kHeight);
    if (build)
        Build();
}

ConnectedScreenRig::~ConnectedScreenRig()
{
    // The host lets go of the screen first, and the screen goes before the engine it was given.
    host.screen = nullptr;
    screen.reset();
    engine.reset();
}

void ConnectedScreenRig::Build()
{
    screen = std::make_unique<CGUI_Connected> (BubblePicture(), ThumbPicture(), settings);
    screen->m_pMessageTarget = &messages;
    editor.addAndMakeVisible (*screen);
    host.screen = screen.get();
    // As the editor does after construction.
    screen->SetProcess (engine.get(), &host);
    screen->InitMetersBeforePlay();
    screen->UpdateUserData (false);
    screen->UpdateVisibleControls();
    // Registered last, so the engine's reports reach a screen that is already set up.
    engine->AddListener (screen.get());
}

bool ConnectedScreenRig::Connect (EConnectionRole role, uint32_t clients)
{
    // A new transport for each connection, so command counts start again from zero.
    transport = std::make_shared<OpenTransport>();
    if (! engine->ConnectTransport (transport, "wss://127.0.0.1:1/", role, false))
        return false;
    auto& session = engine->GetSession();
    session.OnConnectionState (true, false);
    const nlohmann::json status { { "command", "status" },
                                  { "active", true },
                                  { "clientsCount", clients },
                                  { "role", CMyRtc::RoleText (role) } };
    session.OnData (status.dump());
    // The state is awaited, not assumed: false means that it was not reached within two seconds.
    return testkit::runMessageLoopUntil ([&] { return session.GetState() == kSessionConnected; }, 2s);
}

bool ConnectedScreenRig::Disconnect()
{
    engine->GetSession().Disconnect();
    return testkit::runMessageLoopUntil ([&] { return engine->GetSession().GetState() == kSessionNone; }, 3s);
}

void ConnectedScreenRig::SetRemote (EStreamType type, double rate, unsigned latencyMs)
{
    engine->OnRemoteAudioConfig (type, rate, 2, 512, latencyMs);
}

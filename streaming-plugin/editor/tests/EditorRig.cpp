/*
 * Runs a real processor and editor inside one temporary folder, with a made-up transport in place
 * of a relay. The constructor points the settings at that folder before it makes the processor,
 * and the destructor takes things down in the reverse order. Connect plays the relay's part by
 * feeding the session its messages by hand. State reports may be posted, so Connect and Disconnect
 * run the message loop before they return.
 */
#include "EditorRig.h"

#include <CGUI_ConnectedProbe.h>
#include <guikit/AppProperties.h>
#include <testkit/JuceTestSupport.h>

#include <nlohmann/json.hpp>

#include <cstdlib>

using namespace std::chrono_literals;

namespace
{
CAppProperties::Location SettingsIn (const testkit::TempDir& dir)
{
    CAppProperties::Location location;
    location.applicationName = "Tavisk";
    location.userFolder = juce::File (dir.file ("settings-user"));
    location.allUsersFolder = juce::File (dir.file ("settings-common"));
    location.allUsersMayBeWritten = false;
    return location;
}
} // namespace

EditorRig::EditorRig()
{
    ::setenv ("TOLVANE_SECRET_STORE", "memory", 1);
    CAppProperties::Configure (SettingsIn (dir));

    TaviskPluginProcessor::Options options;
    options.video.folder = dir.path() + "/";
    options.video.infoFile = dir.file ("info");
    options.video.launchCommand = { "/bin/true" };
    processor = std::make_unique<TaviskPluginProcessor> (std::move (options));
}

EditorRig::~EditorRig()
{
    // The editor goes first because its destructor still asks the processor's engine to drop it as
    // a listener.
    Close();
    processor.reset();
    CAppProperties::Configure ({});
}

void EditorRig::WriteStoredScale (std::optional<juce::String> text)
{
    // Called for its effect alone: it opens the store whose user file is fetched next.
    CAppProperties::Get();
    auto* file = CAppProperties::GetUserFile();
    if (text)
        file->setValue (CAppProperties::kScaleFactor, *text);
    else
        file->removeValue (CAppProperties::kScaleFactor);
    // Saved and closed, so that the next editor reads the text back from disk.
    file->saveIfNeeded();
    CAppProperties::Close();
}

juce::String EditorRig::StoredScale()
{
    return CAppProperties::Get()->getValue (CAppProperties::kScaleFactor, "<none>");
}

TaviskProcessorEditor& EditorRig::Open()
{
    // Without this the new editor would be built while the old one still listens to the engine, as
    // the assignment below destroys the old one last.
    Close();
    CGUI_ConnectedSettings settings;
    settings.makerFolder = juce::String (dir.path());
    settings.regularAddress = "https://tavisk.example/session";
    settings.betaAddress = "https://beta.tavisk.example/session";
    settings.hubLookup = [] { return juce::String ("hub-test"); };
    settings.copyToClipboard = [this] (const juce::String& text) { copiedLinks.push_back (text); };
    settings.midiDevices = midi;
    editor = std::make_unique<TaviskProcessorEditor> (*processor, &processor->GetHttpClient(), settings);
    return *editor;
}

void EditorRig::Close()
{
    editor.reset();
}

bool EditorRig::Connect()
{
    auto& engine = processor->GetProcess();
    transport = std::make_shared<OpenTransport>();
    if (! engine.ConnectTransport (transport, "wss://127.0.0.1:1/", EConnectionRole::owner, false))
        return false;
    auto& session = engine.GetSession();
    // The open connection alone is not enough: the session counts as connected once the status
    // message below has arrived.
    session.OnConnectionState (true, false);
    const nlohmann::json status { { "command", "status" },
                                  { "active", true },
                                  { "clientsCount", 1 },
                                  { "role", CMyRtc::RoleText (EConnectionRole::owner) } };
    session.OnData (status.dump());
    const bool connected = testkit::runMessageLoopUntil ([&] { return session.PeekState() == kSessionConnected; }, 3s);
    // The wait above ends on the session's state, which can change before the reports about it are
    // delivered.
    testkit::runMessageLoopFor (20ms);   // posted reports
    return connected;
}

bool EditorRig::Disconnect()
{
    auto& session = processor->GetProcess().GetSession();
    session.Disconnect();
    const bool idle = testkit::runMessageLoopUntil ([&] { return session.GetState() == kSessionNone; }, 3s);
    testkit::runMessageLoopFor (20ms);
    return idle;
}

void EditorRig::ClickExpand()
{
    auto& screen = editor->GetConnectedScreen();
    screen.buttonClicked (&CGUI_ConnectedProbe (screen).Expand());
}

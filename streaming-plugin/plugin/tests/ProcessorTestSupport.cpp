/*
 * Sets up a processor for tests with its own settings files and brings its session to the
 * connected state over a recording transport. The process-wide settings are configured before the
 * processor is made and reset only after it is gone.
 */
#include "ProcessorTestSupport.h"

#include <cstdlib>

#include <guikit/AppProperties.h>
#include <testkit/JuceTestSupport.h>

#include <chrono>

ProcessorRig::ProcessorRig (std::optional<int> hostCode)
{
    // Never the developer's real keyring.
    setenv ("TOLVANE_SECRET_STORE", "memory", 1);
    // The editors' scale and window position go to this test's own settings files.
    CAppProperties::Location settings;
    settings.applicationName = "Tavisk";
    settings.userFolder = juce::File (dir.file ("settings-user"));
    settings.allUsersFolder = juce::File (dir.file ("settings-common"));
    settings.allUsersMayBeWritten = false;
    CAppProperties::Configure (settings);
    TaviskPluginProcessor::Options options;
    options.hostCode = hostCode;
    options.video.folder = dir.path() + "/";
    options.video.infoFile = dir.file ("info");
    options.video.launchCommand = { "/bin/true" };
    // Made last, because its constructor asks for the shared secret store, which the environment
    // variable above selects.
    processor = std::make_unique<TaviskPluginProcessor> (std::move (options));
}

ProcessorRig::~ProcessorRig()
{
    processor.reset();
    CAppProperties::Configure ({});
}

std::shared_ptr<RecordingTransport> ProcessorRig::Connect (EConnectionRole role, int clients)
{
    auto& engine = processor->GetProcess();
    auto t = std::make_shared<RecordingTransport>();
    // The hook refers to the engine, so the transport must not be read after the rig is gone.
    t->beforeRead = [&engine] { engine.WaitForSend(); }; // rendered packets leave on the send worker
    if (! engine.ConnectTransport (t, "wss://127.0.0.1:1/", role, false))
        return nullptr;
    engine.GetSession().OnConnectionState (true, false);
    const char* roleName = role == EConnectionRole::owner ? "owner" : "client";
    // For a client with a count of 2 this sends
    // {"command":"status","active":true,"clientsCount":2,"role":"client"}.
    engine.GetSession().OnData (std::string (R"({"command":"status","active":true,"clientsCount":)")
                                + std::to_string (clients) + R"(,"role":")" + roleName + R"("})");
    using namespace std::chrono_literals;
    // The message loop is run while waiting so that work queued for this thread can be carried
    // out.
    if (! testkit::runMessageLoopUntil ([&] { return engine.GetSession().PeekState() == kSessionConnected; }, 3s))
        return nullptr;
    return t;
}

void ProcessorRig::SetMode (int mode)
{
    // Needs a rig made with a non-zero host code; otherwise the parameter is null.
    auto* parameter = processor->GetModeParameter();
    // JUCE passes host values as 0 to 1, so on the range 0 to 4 mode 2 is sent as 0.5.
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (static_cast<float> (mode)));
}

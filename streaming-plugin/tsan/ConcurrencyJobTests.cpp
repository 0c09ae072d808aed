// The concurrency job: one processor renders on a host audio thread while the message thread
// keeps opening and closing its editors (the plug-in's own editor and every host panel) and a
// driver thread brings sessions up and takes them down, delivering each state change from the
// transport's side; the host also prepares the processor again now and then and automates "Mode"
// from its audio thread. Run under TSan it shows data races between those threads; in every build it
// checks that the work really overlapped and that every editor left the engine's listeners.
#include "JobAudioThread.h"
#include "JobTransport.h"
#include "SessionDriver.h"

#include <ApplicationHostEditor.h>
#include <FakeMidiOutputDevices.h>
#include <HostEditorFactory.h>
#include <TaviskPluginProcessor.h>
#include <TaviskProcessorEditor.h>
#include <clipboard/MemoryClipboard.h>
#include <clipboard/ScopedClipboard.h>
#include <guikit/AppProperties.h>
#include <testkit/JuceTestSupport.h>
#include <testkit/TempDir.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace
{
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr double kSampleRate = 48000.0;
constexpr int kBlockSize = 256;
// Editors in the order the message thread opens them: the own editor, then "Mode" 1 to 4.
constexpr int kEditorKinds = 5;
// How long the job runs at least, and at most. The most is a bound only a job that stopped
// getting anywhere reaches: on a loaded machine under TSan one editor has taken 15 s to open.
constexpr auto kMinimumRun = std::chrono::seconds (3);
constexpr auto kLongestRun = std::chrono::seconds (600);

// Settings, secrets, clipboard and the companion bridge of one processor, all private to the test.
class ConcurrencyJob : public ::testing::Test
{
protected:
    ConcurrencyJob()
    {
        ::setenv ("TOLVANE_SECRET_STORE", "memory", 1);
        CAppProperties::Location location;
        location.applicationName = "Tavisk";
        location.userFolder = juce::File (dir.file ("settings-user"));
        location.allUsersFolder = juce::File (dir.file ("settings-common"));
        location.allUsersMayBeWritten = false;
        CAppProperties::Configure (location);

        TaviskPluginProcessor::Options options;
        options.hostCode = 2; // inside a maker host application: "Mode" and the messages exist
        options.video.folder = dir.path() + "/";
        options.video.infoFile = dir.file ("info");
        options.video.launchCommand = { "/bin/true" };
        processor = std::make_unique<TaviskPluginProcessor> (std::move (options));
    }

    ~ConcurrencyJob() override
    {
        processor.reset();
        CAppProperties::Configure ({});
    }

    // Input and output stereo, the talkback side chain on, prepared as a host prepares.
    void PrepareWithTalkback()
    {
        auto layout = processor->getBusesLayout();
        layout.inputBuses.getReference (1) = juce::AudioChannelSet::mono();
        ASSERT_TRUE (processor->setBusesLayout (layout));
        processor->setRateAndBufferSizeDetails (kSampleRate, kBlockSize);
        processor->prepareToPlay (kSampleRate, kBlockSize);
        ASSERT_EQ (processor->GetProcess().wanted.sideChainChannels.get(), 1);
    }

    // A new editor of kind `kind` (0: the own editor, 1 to 4: the host editor of that "Mode").
    std::unique_ptr<juce::AudioProcessorEditor> OpenEditor (int kind)
    {
        if (kind > 0)
            return std::unique_ptr<juce::AudioProcessorEditor> (CreateApplicationHostEditor (*processor, kind));
        CGUI_ConnectedSettings settings;
        settings.makerFolder = juce::String (dir.path());
        settings.hubLookup = [] { return juce::String ("hub-job"); };
        settings.copyToClipboard = [] (const juce::String&) {};
        settings.midiDevices = std::make_shared<FakeMidiOutputDevices>();
        return std::make_unique<TaviskProcessorEditor> (*processor, &processor->GetHttpClient(), settings);
    }

    // What the user does in an open editor: moves the controls into the engine and back, saves
    // the state, and looks at it (a paint of everything, meters included).
    void UseEditor (juce::AudioProcessorEditor& editor, int round)
    {
        if (auto* own = dynamic_cast<TaviskProcessorEditor*> (&editor))
        {
            own->GetConnectedScreen().UpdateUserData (true);
            own->GetConnectedScreen().UpdateUserData (false);
        }
        else if (auto* host = dynamic_cast<ApplicationHostEditor*> (&editor))
        {
            host->GetPanel()->UpdateUserData (true);
            host->GetPanel()->UpdateSkin (static_cast<EPluginSkinMode> (1 + round % 4), false);
        }
        juce::MemoryBlock state;
        processor->getStateInformation (state);
        if (round % 3 == 0)
            editor.createComponentSnapshot (editor.getLocalBounds());
    }

    testkit::TempDir dir { "tavisk-concurrency" };
    clipboard::MemoryClipboard clipboardText;
    clipboard::ScopedClipboard useClipboard { clipboardText };
    std::unique_ptr<TaviskPluginProcessor> processor;
};

TEST_F (ConcurrencyJob, EditorsOpenAndCloseWhileAudioRendersAndSessionsComeAndGo)
{
    PrepareWithTalkback();
    auto& engine = processor->GetProcess();
    auto& session = engine.GetSession();
    engine.talkbackSendEnabled = true;
    const size_t listenersAlone = engine.GetListenerCount();

    JobAudioThread audio (*processor, kSampleRate, kBlockSize);
    SessionDriver driver;
    audio.Start();

    int sessionsStarted = 0, userDisconnects = 0, editorsOpened = 0;
    uint64_t packetsSent = 0;
    std::shared_ptr<JobTransport> transport;
    Clock::time_point connectedSince {};
    // At least a few seconds, and until every kind of editor has opened twice over several
    // sessions (opening an editor decodes its artwork: far slower under TSan).
    const auto start = Clock::now();
    auto enough = [&] {
        return Clock::now() - start >= kMinimumRun && editorsOpened >= 2 * kEditorKinds && sessionsStarted >= 4
            && userDisconnects >= 1;
    };
    for (int round = 0; ! enough() && Clock::now() - start < kLongestRun; ++round)
    {
        // The session: a new one whenever the last has ended, and the user's Disconnect after a while.
        const int state = session.GetState();
        if (state == kSessionNone && ! driver.IsBusy())
        {
            if (transport != nullptr)
                packetsSent += transport->BinariesSent();
            transport = std::make_shared<JobTransport> (sessionsStarted % 2 == 0);
            const auto role = transport->IsOwner() ? EConnectionRole::owner : EConnectionRole::client;
            ASSERT_TRUE (engine.ConnectTransport (transport, "wss://127.0.0.1:1/", role, false));
            driver.Drive (transport);
            ++sessionsStarted;
            connectedSince = {};
        }
        else if (state == kSessionConnected)
        {
            if (connectedSince == Clock::time_point {})
                connectedSince = Clock::now();
            else if (Clock::now() - connectedSince > std::chrono::milliseconds (120 + 80 * (sessionsStarted % 3)))
            {
                session.Disconnect();
                ++userDisconnects;
            }
        }

        // An editor: opened, used while the reports of the other threads arrive, closed.
        auto editor = OpenEditor (round % kEditorKinds);
        ++editorsOpened;
        testkit::runMessageLoopFor (std::chrono::milliseconds (5 + 7 * (round % 4)));
        UseEditor (*editor, round);
        testkit::runMessageLoopFor (2ms);
        editor.reset();
    }

    audio.Stop();
    // Reports still posted to editors that are gone are dropped as they arrive.
    testkit::runMessageLoopFor (50ms);
    if (transport != nullptr)
        packetsSent += transport->BinariesSent();

    std::printf ("job: %.1f s, %d editors, %d sessions (%d ended by the user), %d blocks (%d suspended, %d preparations, %d automation steps), "
                 "%d packets received, %llu sent\n",
                 std::chrono::duration<double> (Clock::now() - start).count(), editorsOpened, sessionsStarted,
                 userDisconnects, audio.Blocks(), audio.SuspendedBlocks(), audio.Preparations(), audio.AutomationSteps(), driver.PacketsDelivered(),
                 static_cast<unsigned long long> (packetsSent));
    EXPECT_GE (sessionsStarted, 4);
    EXPECT_GE (driver.ConnectedReports(), 4);
    EXPECT_GE (userDisconnects, 1);
    EXPECT_GE (editorsOpened, 2 * kEditorKinds);
    EXPECT_GT (audio.Blocks(), 100);
    EXPECT_GE (audio.Preparations(), 1);
    EXPECT_GE (audio.AutomationSteps(), 1);
    EXPECT_GT (driver.PacketsDelivered(), 0);
    EXPECT_GT (packetsSent, 0u) << "the owner's render path never sent while connected";
    // Every editor, screen and panel left the engine's listeners with its editor.
    EXPECT_EQ (engine.GetListenerCount(), listenersAlone);
}
} // namespace

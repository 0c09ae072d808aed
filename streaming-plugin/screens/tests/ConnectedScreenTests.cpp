/*
 * Drives a connected screen through its own controls and compares the controls, the engine, the
 * clipboard and the recorded messages afterwards. Each test, and each row of the tables that build
 * a screen, gets a fresh ConnectedScreenRig, so no state carries over. Tests that need a session
 * call Connect first; those that need special settings or MIDI devices create the rig unbuilt,
 * fill them in and then call Build. Clicks and calls from other threads arrive through the message
 * loop, so a test has to run that loop before it looks at their result.
 */
#include "ConnectedScreenRig.h"
#include "FakeCompanionApp.h"

#include <gtest/gtest.h>
#include <testkit/GuiTestSupport.h>
#include <testkit/JuceTestSupport.h>

#include <guikit/AboutBoxLayer.h>

#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <thread>

using namespace std::chrono_literals;

namespace
{
// Clicks `button` as a user would (the click arrives through the message loop).
void click (juce::Button& button)
{
    button.triggerClick();
    // triggerClick only posts a message, so the button's handler has not run when it returns.
    // Without this wait the checks after a click would see the old state.
    testkit::runMessageLoopFor (20ms);
}

// True when the two pictures have the same size and pixels.
bool samePicture (const juce::Image& a, const juce::Image& b)
{
    // Besides deciding the result, this keeps the loops below inside both pictures, since they
    // take their limits from `a` alone.
    if (a.getBounds() != b.getBounds())
        return false;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (testkit::pixelAt (a, x, y) != testkit::pixelAt (b, x, y))
                return false;
    return true;
}

// Compared as a whole with the recorded message, so any change to the wording on the screen has to
// be made here too.
const char* const kCopied = "Session link / URL has been copied to the clipboard";
} // namespace

// UpdateUserData (false) loads the controls from the engine and UpdateUserData (true) stores them
// back. The second half gives each control a value that differs from the first half, so one that
// is not stored shows up as its old value, for example a latency of 750 instead of 20.
TEST (ConnectedScreen, UpdateUserDataMovesEveryValueBothWays)
{
    ConnectedScreenRig rig;
    auto& e = *rig.engine;
    auto probe = rig.Probe();

    e.wanted.talkbackStreamType = EStreamType::opus256;
    e.wanted.streamType = EStreamType::pcm16;
    e.wanted.latencyMs = 750;
    e.muteLocal = true;
    e.muteStream = false;
    e.talkbackSendEnabled = true;
    e.muteSidechainMix = false;
    e.muteIncomingTalkback = true;
    e.muteGainLocal = 0.25f;
    e.muteGainSidechainMix = 0.5f;
    e.muteGainIncomingTalkback = 0.75f;
    rig.screen->UpdateUserData (false);

    // The boxes use the enum's number, or the milliseconds, as the item id. An id can therefore be
    // compared with the engine's value directly, without a table in between.
    EXPECT_EQ (probe.TalkbackStreamType().getSelectedId(), (int) EStreamType::opus256);
    EXPECT_EQ (probe.StreamType().getSelectedId(), (int) EStreamType::pcm16);
    EXPECT_EQ (probe.Latency().getSelectedId(), 750);
    EXPECT_EQ (probe.StreamType().getText(), "PCM 16");
    EXPECT_TRUE (probe.MuteLocal().getToggleState());
    EXPECT_FALSE (probe.MuteStream().getToggleState());
    EXPECT_TRUE (probe.Talkback().getToggleState());
    EXPECT_FALSE (probe.MuteSideChain().getToggleState());
    EXPECT_TRUE (probe.MuteTalkback().getToggleState());
    // Quarters are exact in both float and double, so the engine's float gains can be compared as
    // doubles here.
    EXPECT_DOUBLE_EQ (probe.LocalGain().getValue(), 0.25);
    EXPECT_DOUBLE_EQ (probe.SideChainGain().getValue(), 0.5);
    EXPECT_DOUBLE_EQ (probe.TalkbackGain().getValue(), 0.75);

    // Without notifications the screen's handlers stay out of it, and only the UpdateUserData
    // (true) below can carry these values to the engine.
    probe.TalkbackStreamType().setSelectedId ((int) EStreamType::pcm32, juce::dontSendNotification);
    probe.StreamType().setSelectedId ((int) EStreamType::opus128, juce::dontSendNotification);
    probe.Latency().setSelectedId (20, juce::dontSendNotification);
    probe.MuteLocal().setToggleState (false, juce::dontSendNotification);
    probe.MuteStream().setToggleState (true, juce::dontSendNotification);
    probe.Talkback().setToggleState (false, juce::dontSendNotification);
    probe.MuteSideChain().setToggleState (true, juce::dontSendNotification);
    probe.MuteTalkback().setToggleState (false, juce::dontSendNotification);
    probe.LocalGain().setValue (1.0, juce::dontSendNotification);
    probe.SideChainGain().setValue (0.0, juce::dontSendNotification);
    probe.TalkbackGain().setValue (0.33, juce::dontSendNotification);
    rig.screen->UpdateUserData (true);

    EXPECT_EQ (e.wanted.talkbackStreamType.get(), EStreamType::pcm32);
    EXPECT_EQ (e.wanted.streamType.get(), EStreamType::opus128);
    EXPECT_EQ (e.wanted.latencyMs.get(), 20);
    EXPECT_FALSE (e.muteLocal.load());
    EXPECT_TRUE (e.muteStream.load());
    EXPECT_FALSE (e.talkbackSendEnabled.load());
    EXPECT_TRUE (e.muteSidechainMix.load());
    EXPECT_FALSE (e.muteIncomingTalkback.load());
    EXPECT_FLOAT_EQ (e.muteGainLocal.load(), 1.0f);
    EXPECT_FLOAT_EQ (e.muteGainSidechainMix.load(), 0.0f);
    // 0.33 has no exact binary form and is narrowed from the slider's double to the engine's
    // float, hence the float comparison.
    EXPECT_FLOAT_EQ (e.muteGainIncomingTalkback.load(), 0.33f);
}

TEST (ConnectedScreen, ChoosingAFormatAppliesIt)
{
    ConnectedScreenRig rig;
    auto probe = rig.Probe();
    // An open session is needed because the checks below read the current configuration as well as
    // the wanted one.
    ASSERT_TRUE (rig.Connect (EConnectionRole::owner));
    // The synchronous notification runs the screen's handler inside this call, so the engine can
    // be checked at once without running the message loop.
    probe.StreamType().setSelectedId ((int) EStreamType::pcm16, juce::sendNotificationSync);
    EXPECT_EQ (rig.engine->wanted.streamType.get(), EStreamType::pcm16);
    EXPECT_EQ (rig.engine->GetCurrentConfig().streamType.get(), EStreamType::pcm16) << "UpdateConnection follows";
    probe.Latency().setSelectedId (1500, juce::sendNotificationSync);
    EXPECT_EQ (rig.engine->GetCurrentConfig().latencyMs.get(), 1500);
    probe.LocalGain().setValue (0.4, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (rig.engine->muteGainLocal.load(), 0.4f);
}

// pcm24, "integrity" or a latency the list lacks show an empty box; a click elsewhere and the
// box's own change notification keep the engine's value instead of writing 0 ("none").
TEST (ConnectedScreen, AnEngineValueWithNoListItemSurvivesAClick)
{
    ConnectedScreenRig rig;
    auto& e = *rig.engine;
    auto probe = rig.Probe();
    e.wanted.streamType = EStreamType::pcm24;
    e.wanted.talkbackStreamType = EStreamType::integrity;
    e.wanted.latencyMs = 300;
    rig.screen->UpdateUserData (false);
    // Id 0 is how a combo box reports that nothing is selected. Cast to EStreamType it would be a
    // valid value, which is why it must not be stored.
    EXPECT_EQ (probe.StreamType().getSelectedId(), 0);
    EXPECT_EQ (probe.StreamType().getText(), "");
    EXPECT_EQ (probe.Latency().getText(), "");
    testkit::runMessageLoopFor (50ms); // the boxes' asynchronous change notifications

    click (probe.MuteStream());
    // This has to hold for the checks below to mean anything: had the click been lost, the three
    // values would be unchanged for the wrong reason.
    EXPECT_TRUE (e.muteStream.load()) << "the click itself went through";
    EXPECT_EQ (e.wanted.streamType.get(), EStreamType::pcm24);
    EXPECT_EQ (e.wanted.talkbackStreamType.get(), EStreamType::integrity);
    EXPECT_EQ (e.wanted.latencyMs.get(), 300);
}

// A row holds the flag before the click, the side-chain channels, the flag after it and whether a
// message is expected. Turning on needs a side chain; turning off does not.
TEST (ConnectedScreen, TalkbackSwitchCases)
{
    const struct { bool on; int sideChain; bool after; bool message; } cases[] = {
        { true, 0, false, false },  // on turns off whatever the side chain
        { true, 2, false, false },
        { false, 0, false, true },  // no side chain: the message, stays off
        { false, 2, true, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "on " << c.on << ", side chain " << c.sideChain);
        ConnectedScreenRig rig (2, 2, c.sideChain);
        auto probe = rig.Probe();
        rig.engine->talkbackSendEnabled = c.on;
        // Brings the switch in step with the flag set directly in the engine, so the click starts
        // from the state the row describes.
        rig.screen->UpdateUserData (false);
        click (probe.Talkback());
        EXPECT_EQ (rig.engine->talkbackSendEnabled.load(), c.after);
        // Checked apart from the flag because a button could change its own look on a click. In
        // the third row it would then show on while the engine stays off.
        EXPECT_EQ (probe.Talkback().getToggleState(), c.after) << "the switch shows the flag";
        // Stops the test on a wrong count, since the lines below read the first message.
        ASSERT_EQ (rig.messages.messages.size(), c.message ? 1u : 0u);
        if (c.message)
        {
            EXPECT_EQ (rig.messages.messages[0].text, "Side-chain stream:\nSelect side-chain input to enable");
            EXPECT_EQ (rig.messages.messages[0].position, eTooltipAbove);
            EXPECT_EQ (rig.messages.messages[0].anchor, &probe.Talkback());
        }
    }
}

TEST (ConnectedScreen, OwnerDisplays)
{
    ConnectedScreenRig rig;
    auto probe = rig.Probe();
    rig.engine->sessionName = "Late show";
    ASSERT_TRUE (rig.Connect (EConnectionRole::owner, 3));
    // Positions are in samples at 48000 Hz. The last one is 3600100 samples, which is 75 whole
    // seconds and 100 samples, and the rest is dropped to give 00:01:15. A negative position shows
    // as zero.
    const struct { int64_t position; const char* text; } positions[] = {
        { 3600LL * 48000, "01:00:00" }, { 360000LL * 48000, "100:00:00" }, { -48000, "00:00:00" }, { 48000LL * 75 + 100, "00:01:15" },
    };
    for (const auto& p : positions)
    {
        rig.engine->hostPosition = p.position;
        // Calling the timer's callback directly refreshes the display for exactly this position,
        // with no waiting and no dependence on the timer's interval.
        rig.screen->timerCallback();
        EXPECT_EQ (probe.Position().getText(), p.text) << p.position;
    }
    EXPECT_EQ (probe.ClientCount().getText(), "3");
    EXPECT_EQ (probe.SampleRate().getText(), "48000 Hz");
    EXPECT_EQ (probe.SessionName().getText(), "Late show");
}

// A client shows the format, latency, rate and position received from the owner, and hides the
// session name and client count.
TEST (ConnectedScreen, ClientDisplaysShowTheOwnersConfiguration)
{
    ConnectedScreenRig rig;
    auto probe = rig.Probe();
    ASSERT_TRUE (rig.Connect (EConnectionRole::client));
    rig.SetRemote (EStreamType::opus256, 44100.0, 20);
    // 61 seconds at the owner's 44100 Hz. Dividing by 48000 instead would show 00:00:56, so the
    // expected 00:01:01 also proves which rate is used.
    rig.engine->remoteHostPosition = 44100LL * 61;
    rig.engine->hostPosition = 48000LL * 7200; // the client's own transport is not shown
    rig.screen->timerCallback();
    EXPECT_EQ (probe.RemoteStreamType().getButtonText(), "Opus 256");
    EXPECT_EQ (probe.RemoteLatency().getButtonText(), "0.02 sec");
    EXPECT_EQ (probe.SampleRate().getText(), "44100 Hz");
    EXPECT_EQ (probe.Position().getText(), "00:01:01");
    EXPECT_FALSE (probe.SessionName().isVisible());
    EXPECT_FALSE (probe.ClientCount().isVisible());

    // A second configuration in the same session shows that the displays follow a change and are
    // not filled just once.
    rig.SetRemote (EStreamType::pcm32, 48000.0, 1000);
    rig.screen->timerCallback();
    EXPECT_EQ (probe.RemoteStreamType().getButtonText(), "PCM 32");
    EXPECT_EQ (probe.RemoteLatency().getButtonText(), "1 sec");
    click (probe.RemoteStreamType()); // a display: the click changes nothing
    EXPECT_EQ (probe.RemoteStreamType().getButtonText(), "PCM 32");
}

// The connection's own hub comes first, then the lookup's answer, and with neither the query has a
// bare "hub". The owner's link carries `id` and the client's carries `clientId`. A regular marker
// file switches the address to the beta, a folder of that name does not.
TEST (ConnectedScreen, InvitationLinkTable)
{
    enum Marker { none, file, folder };
    const struct
    {
        EConnectionRole role;
        const char* hub;        // hub of the connection
        const char* lookup;     // answer of the hub lookup (nullptr: no lookup function)
        Marker marker;
        const char* link;
    } cases[] = {
        { EConnectionRole::owner, "eu-2", nullptr, none, "https://tavisk.example/session?hub=eu-2&id=own-1" },
        { EConnectionRole::client, "us-3", nullptr, none, "https://tavisk.example/session?hub=us-3&id=join-9" },
        { EConnectionRole::client, "us-3", "eu-2", none, "https://tavisk.example/session?hub=us-3&id=join-9" },
        { EConnectionRole::owner, "", "ap-1", none, "https://tavisk.example/session?hub=ap-1&id=own-1" },
        { EConnectionRole::owner, "", "", none, "https://tavisk.example/session?hub&id=own-1" },
        { EConnectionRole::owner, "", nullptr, none, "https://tavisk.example/session?hub&id=own-1" },
        { EConnectionRole::owner, "eu-2", nullptr, file, "https://beta.tavisk.example/session?hub=eu-2&id=own-1" },
        { EConnectionRole::owner, "eu-2", nullptr, folder, "https://tavisk.example/session?hub=eu-2&id=own-1" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.link);
        // Left unbuilt so that the lookup function and the marker are in place before Build makes
        // the screen.
        ConnectedScreenRig rig (2, 2, 0, false);
        int lookups = 0;
        if (c.lookup != nullptr)
            rig.settings.hubLookup = [&lookups, answer = c.lookup] { ++lookups; return juce::String (answer); };
        if (c.marker == file)
        {
            ASSERT_TRUE (testkit::writeFile (rig.dir.file ("TK_BETA.txt"), "1"));
        }
        if (c.marker == folder)
        {
            ASSERT_EQ (::mkdir (rig.dir.file ("TK_BETA.txt").c_str(), 0700), 0);
        }
        rig.Build();
        auto& e = *rig.engine;
        // Identifiers, passwords and hub are set before Connect because connecting copies the link
        // straight away.
        e.id = "own-1";
        e.clientId = "join-9";
        // Both passwords contain "secret", so one search of the copied link is enough to show that
        // neither got into it.
        e.ownerPassword = "owner-secret";
        e.clientPassword = "client-secret";
        e.hub = c.hub;

        ASSERT_TRUE (rig.Connect (c.role));
        ASSERT_EQ (rig.clipboard.size(), 1u) << "connecting copies the link";
        EXPECT_EQ (rig.clipboard[0], c.link);
        EXPECT_FALSE (rig.clipboard[0].contains ("secret"));
        // Counted before the Invite click below, so it covers just the link copied on connecting.
        // A lookup that answers with an empty text still counts as one call.
        EXPECT_EQ (lookups, c.lookup != nullptr && juce::String (c.hub).isEmpty() ? 1 : 0) << "the lookup is only a fallback";
        ASSERT_EQ (rig.messages.messages.size(), 1u);
        EXPECT_EQ (rig.messages.messages[0].text, kCopied);
        EXPECT_EQ (rig.messages.messages[0].position, eTooltipCentre);
        EXPECT_EQ (rig.messages.messages[0].anchor, rig.screen.get());

        // The button copies the link again even though it is already on the clipboard, and the
        // text must be the same.
        click (rig.Probe().Invite());
        ASSERT_EQ (rig.clipboard.size(), 2u);
        EXPECT_EQ (rig.clipboard[1], c.link);
    }
}

// Tries both ways to copy, the button and the direct call. Without a session the link is empty,
// and neither the clipboard nor the message display is touched.
TEST (ConnectedScreen, NoLinkWhileNotConnected)
{
    ConnectedScreenRig rig;
    click (rig.Probe().Invite());
    rig.screen->CopyURLToClipboard();
    EXPECT_TRUE (rig.clipboard.empty());
    EXPECT_TRUE (rig.messages.messages.empty());
    EXPECT_EQ (rig.screen->BuildInvitationLink(), "");
}

TEST (ConnectedScreen, ReconnectCopiesTheLinkAgainAndStartsCollapsed)
{
    ConnectedScreenRig rig;
    auto probe = rig.Probe();
    // Id and hub are set once and must outlast the disconnect, because the link of the second
    // connection is expected to contain them.
    rig.engine->id = "own-1";
    rig.engine->hub = "eu-2";
    rig.engine->sessionName = "First";
    ASSERT_TRUE (rig.Connect (EConnectionRole::owner));
    EXPECT_EQ (rig.engine->lastConnectedSessionName, "First");
    // Calls the handler directly instead of clicking, so the screen is already expanded on the
    // next line.
    rig.screen->buttonClicked (&probe.Expand());
    ASSERT_TRUE (rig.screen->IsExpanded());
    ASSERT_EQ (rig.screen->getWidth(), CGUI_Connected::kExpandedWidth);

    ASSERT_TRUE (rig.Disconnect());
    // Collapsing happens when the session ends, not only when the next one starts.
    EXPECT_FALSE (rig.screen->IsExpanded());

    rig.engine->sessionName = "Second";
    ASSERT_TRUE (rig.Connect (EConnectionRole::owner));
    // One copy for each connection; expanding and disconnecting add none.
    EXPECT_EQ (rig.clipboard.size(), 2u);
    EXPECT_EQ (rig.clipboard.back(), "https://tavisk.example/session?hub=eu-2&id=own-1");
    EXPECT_FALSE (rig.editor.calls.back());
    EXPECT_EQ (rig.screen->getWidth(), CGUI_Connected::kCollapsedWidth);
    EXPECT_EQ (probe.BackgroundName(), "resource_CGUI_Connected_bg_small_stereo_png");
    EXPECT_EQ (rig.engine->lastConnectedSessionName, "Second");
}

// Video asks the companion application (a stand-in on the bridge's real pipes) to show the
// session; its "ready" comes back on the bridge's reader thread, through the engine and the
// processor, and restores the button.
TEST (ConnectedScreen, VideoShowsTheSessionAndReadyRestoresTheButton)
{
    ConnectedScreenRig rig;
    auto probe = rig.Probe();
    rig.engine->id = "own-1";
    rig.engine->hub = "eu-2";
    rig.engine->sessionName = "Late show";
    ASSERT_TRUE (rig.Connect (EConnectionRole::owner));
    ASSERT_TRUE (testkit::runMessageLoopUntil ([&] { return rig.engine->GetVideoBridge().IsPipeOpen(); }, 3s));
    FakeCompanionApp app;
    ASSERT_TRUE (app.attach (rig.dir.path() + "/", rig.dir.file ("info")));
    ASSERT_TRUE (app.sendConnection (true));
    // The button draws differently by state, so it is put into the same state before each
    // snapshot. Otherwise a mouse-over picture could pass for the busy one.
    probe.Video().setState (juce::Button::buttonNormal);
    const auto normal = testkit::snapshot (probe.Video());

    click (probe.Video());
    EXPECT_TRUE (probe.Spinner().isVisible());
    probe.Video().setState (juce::Button::buttonNormal); // off screen the button may think the mouse is over it
    EXPECT_FALSE (samePicture (testkit::snapshot (probe.Video()), normal)) << "the busy picture shows";

    nlohmann::json show;
    // `show` starts as null and becomes an object once a matching message is found, which ends the
    // wait. Parsing without exceptions turns unreadable text into a value that is not an object,
    // and that is tested before value(), which throws on anything but an object.
    ASSERT_TRUE (testkit::runMessageLoopUntil ([&] {
        for (const auto& m : app.messages())
            if (auto j = nlohmann::json::parse (m.text, nullptr, false); j.is_object() && j.value ("command", "") == "show")
                show = j;
        return show.is_object();
    }, 3s));
    EXPECT_EQ (show.value ("id", ""), "own-1");
    EXPECT_EQ (show.value ("session", ""), "Late show");
    EXPECT_EQ (show.value ("hub", ""), "eu-2");

    ASSERT_TRUE (app.send (R"({"command":"ready"})"));
    // The answer arrives on another thread and the spinner changes on the message thread, so the
    // loop has to run until it does.
    ASSERT_TRUE (testkit::runMessageLoopUntil ([&] { return ! probe.Spinner().isVisible(); }, 3s));
    probe.Video().setState (juce::Button::buttonNormal);
    EXPECT_TRUE (samePicture (testkit::snapshot (probe.Video()), normal)) << "the button's own pictures return";
}

// The spinner may be switched from any thread: the call is posted to the message thread.
TEST (ConnectedScreen, SpinnerSwitchOffTheMessageThreadIsPosted)
{
    ConnectedScreenRig rig;
    auto probe = rig.Probe();
    // The join makes sure the call has returned before the check. A spinner that is still hidden
    // then shows that the change was only queued.
    std::thread ([&] { rig.screen->showVideoSpinner (true); }).join();
    EXPECT_FALSE (probe.Spinner().isVisible()) << "nothing changes before the message loop runs";
    ASSERT_TRUE (testkit::runMessageLoopUntil ([&] { return probe.Spinner().isVisible(); }, 2s));
}

TEST (ConnectedScreen, DisconnectEndsTheSessionAndHidesTheSpinner)
{
    ConnectedScreenRig rig;
    auto probe = rig.Probe();
    ASSERT_TRUE (rig.Connect (EConnectionRole::owner));
    click (probe.Video());
    ASSERT_TRUE (probe.Spinner().isVisible());
    click (probe.Disconnect());
    EXPECT_FALSE (probe.Spinner().isVisible());
    // The spinner is hidden by the click itself, but the session takes longer to end, so its state
    // is waited for.
    ASSERT_TRUE (testkit::runMessageLoopUntil ([&] { return rig.engine->GetSession().GetState() == kSessionNone; }, 3s));
    // The rig shares ownership of the transport, so its messages can still be counted after the
    // session is over.
    EXPECT_EQ (rig.transport->CountCommands ("disconnect"), 1u);

    // Not connected: only the spinner is hidden.
    click (probe.Video());
    click (probe.Disconnect());
    EXPECT_FALSE (probe.Spinner().isVisible());
    EXPECT_EQ (rig.engine->GetSession().GetState(), kSessionNone);
}

// The layer exists from the start but is hidden, and the logo's click makes it visible.
TEST (ConnectedScreen, TheLogoOpensTheAboutBox)
{
    ConnectedScreenRig rig;
    auto probe = rig.Probe();
    ASSERT_NE (probe.AboutBox().GetLayer(), nullptr);
    EXPECT_FALSE (probe.AboutBox().GetLayer()->isVisible());
    click (probe.Logo());
    EXPECT_TRUE (probe.AboutBox().GetLayer()->isVisible());
}

TEST (ConnectedScreen, HoldsTheTaviskMtcOutputWhenItExists)
{
    // `opened` is the index of the device that must be open, or -1 for none. The name has to match
    // in full, so "Tavisk MTC 2" does not count, and of two equal names the first is taken.
    const struct { std::vector<const char*> names; int opened; } cases[] = {
        { {}, -1 },
        { { "Other", "Tavisk MTC 2" }, -1 },
        { { "Other", "Tavisk MTC", "Tavisk MTC" }, 1 },
    };
    for (const auto& c : cases)
    {
        ConnectedScreenRig rig (2, 2, 0, false);
        for (auto* name : c.names)
            rig.midi->Add (name);
        rig.Build();
        EXPECT_EQ (rig.Probe().HasMidiOutput(), c.opened >= 0);
        if (c.opened < 0)
            continue;
        EXPECT_EQ (rig.midi->At ((size_t) c.opened).openCount, 1);
        // Index 2 in the last row is the second device of the same name, which must never have
        // been opened.
        EXPECT_EQ (rig.midi->At ((size_t) c.opened + 1).opened, 0);
        // Destroys the screen alone. The rig still holds the devices, so the open count can be
        // read afterwards.
        rig.screen.reset();
        EXPECT_EQ (rig.midi->At ((size_t) c.opened).openCount, 0) << "closed with the screen";
    }
}

TEST (ConnectedScreen, DestructionLeavesTheControlValuesInTheEngineAndLeavesItsListeners)
{
    ConnectedScreenRig rig;
    // Taken while the screen is still registered, so exactly one listener fewer is expected once
    // it is gone.
    const auto listeners = rig.engine->GetListenerCount();
    // Set without notification, so the two values exist only in the controls until the screen's
    // destruction stores them.
    rig.Probe().TalkbackGain().setValue (0.2, juce::dontSendNotification);
    rig.Probe().MuteLocal().setToggleState (true, juce::dontSendNotification);
    rig.screen.reset();
    EXPECT_FLOAT_EQ (rig.engine->muteGainIncomingTalkback.load(), 0.2f);
    EXPECT_TRUE (rig.engine->muteLocal.load());
    EXPECT_EQ (rig.engine->GetListenerCount(), listeners - 1);
}

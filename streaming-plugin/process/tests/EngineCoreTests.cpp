/*
 * Drives a real engine against a fake host and recording transports, and checks its configuration,
 * encoders, recent list, listener notices and companion bridge. The tests set `wanted`, let
 * Prepare or UpdateConnection make it current, then read back the configuration, the encoders or
 * the commands sent. Encoding runs on the send worker and other results arrive later, so the tests
 * wait with WaitForSend, waitUntil or the message loop helpers before asserting. To reach the
 * connected state a test opens the transport, reports the link up through OnConnectionState, and
 * then feeds the answer with Accept, in that order.
 */
#include "EngineTestSupport.h"
#include "FakeCompanionApp.h"

#include <opus_defines.h>
#include <testkit/JuceTestSupport.h>
#include <testkit/Wait.h>

#include <gtest/gtest.h>

#include <thread>

using namespace std::chrono_literals;

namespace
{
// Needs an encoder that already exists. The OPUS_OK check does not stop the test, so a failed
// query still returns a number and shows up as two failures.
int EncoderBitrate (CBus& bus)
{
    EXPECT_EQ (bus.opus.GetEncoderSettings().bitrateResult, OPUS_OK);
    return bus.opus.GetEncoderSettings().bitrate;
}
} // namespace

TEST (EngineCore, DefaultsOfTheConfigurations)
{
    EngineRig rig;
    auto& e = *rig.engine;
    EXPECT_EQ (e.wanted.streamType.get(), EStreamType::opus512);
    EXPECT_EQ (e.wanted.talkbackStreamType.get(), EStreamType::opus128);
    EXPECT_EQ (e.wanted.latencyMs.get(), 1000);
    // The configuration in force stays at `none` until ResetBuffers takes over `wanted`, so a
    // fresh engine wants opus512 yet ProcessAndSend sends nothing.
    EXPECT_EQ (e.GetCurrentConfig().streamType.get(), EStreamType::none);
    EXPECT_EQ (e.GetRemoteConfig().talkbackStreamType.get(), EStreamType::opus128);
    EXPECT_EQ (e.sessionName, "Session #01");
    EXPECT_TRUE (e.muteSidechainMix.load());
    EXPECT_EQ (e.GetListenerCount(), 1u); // the video bridge
}

TEST (EngineCore, UpdateConnectionUnchangedDoesNothing)
{
    EngineRig rig;
    auto t = rig.Open (EConnectionRole::owner);
    ASSERT_NE (t, nullptr);
    rig.Prepare (48000, 512, 2, 0);
    ASSERT_TRUE (testkit::waitUntil ([&] { return t->CountCommands ("configuration") == 1; }, 2s));

    rig.engine->UpdateConnection (true);
    // A call that must do nothing leaves no event to wait for, so a stray message gets 100 ms to
    // appear before the count is read.
    std::this_thread::sleep_for (100ms);
    EXPECT_EQ (rig.host.suspends.load(), 0);
    EXPECT_EQ (t->CountCommands ("configuration"), 1u);

    rig.engine->wanted.latencyMs = 2000;
    rig.engine->UpdateConnection (false);
    // The host counters are read without waiting, so suspending and resuming must both happen
    // inside the call; only the message may follow later.
    EXPECT_EQ (rig.host.suspends.load(), 1);
    EXPECT_EQ (rig.host.resumes.load(), 1);
    EXPECT_TRUE (testkit::waitUntil ([&] { return t->CountCommands ("configuration") == 2; }, 2s));
    EXPECT_EQ (rig.engine->GetCurrentConfig().latencyMs.get(), 2000);
}

TEST (EngineCore, ResetBuffersMakesCurrentWantedAndFreshEncoders)
{
    // The pcm32 case expects 512000 as well: the main bus gets an encoder even when the stream
    // type does not use one.
    struct Case { EStreamType main; int bitrate; };
    for (auto c : { Case { EStreamType::opus512, 512000 }, Case { EStreamType::opus256, 256000 },
                    Case { EStreamType::opus128, 128000 }, Case { EStreamType::pcm32, 512000 } })
    {
        EngineRig rig;
        rig.engine->wanted.streamType = c.main;
        rig.Prepare (48000, 256, 2, 2);
        EXPECT_TRUE (rig.engine->GetCurrentConfig() == rig.engine->wanted);
        auto bus0 = rig.engine->GetBus (0);
        ASSERT_NE (bus0->opus.GetEncoder(), nullptr);
        EXPECT_EQ (EncoderBitrate (*bus0), c.bitrate);
        // Talkback has two channels here but no encoder yet, because DrainSource creates it when
        // the first Opus talkback block reaches the worker.
        EXPECT_EQ (rig.engine->GetBus (1)->opus.GetEncoder(), nullptr);
        EXPECT_FALSE (rig.engine->packetReceived.load());
    }
}

TEST (EngineCore, MainAndTalkbackEncodersKeepTheirOwnRatesAfterRebuild)
{
    EngineRig rig;
    rig.engine->wanted.streamType = EStreamType::opus256;
    rig.engine->wanted.talkbackStreamType = EStreamType::opus128;
    for (int round = 0; round < 2; ++round)
    {
        rig.Prepare (48000, 480, 2, 2);
        // Four channels are needed: talkback starts after the 2 main channels and takes 2 more,
        // and ProcessAndSend drops a block with fewer than 2 + 2.
        auto block = ConstantBlock (4, 480, 0.1f);
        rig.engine->ProcessAndSend (block, ESourceType::talkback);
        // The worker creates the talkback encoder during its pass, so reading bus 1 before this
        // wait could find none. No session is open, so a finished packet is simply dropped.
        rig.engine->WaitForSend();
        EXPECT_EQ (EncoderBitrate (*rig.engine->GetBus (0)), 256000);
        EXPECT_EQ (EncoderBitrate (*rig.engine->GetBus (1)), 128000);
    }
}

TEST (EngineCore, RecentListSelectDeleteAndBadIndexes)
{
    EngineRig rig;
    auto& e = *rig.engine;
    e.recentList = { { "A", "a", "pa" }, { "B", "b", "pb" }, { "C", "c", "pc" } };
    // With three entries the valid indexes are 0 to 2, so these try one below, one just past the
    // end and one far beyond it.
    for (int bad : { -1, 3, 100 })
    {
        e.RecentList_Select (bad);
        e.RecentList_Delete (bad);
    }
    EXPECT_EQ (e.recentList.size(), 3u);
    EXPECT_EQ (e.sessionName, "Session #01");
    e.RecentList_Select (1);
    EXPECT_EQ (e.sessionName, "B");
    EXPECT_EQ (e.id, "b");
    EXPECT_EQ (e.ownerPassword, "pb");
    e.RecentList_Delete (1);
    ASSERT_EQ (e.recentList.size(), 2u);
    EXPECT_EQ (e.recentList[0].sessionName, "A");
    EXPECT_EQ (e.recentList[1].sessionName, "C");
}

namespace
{
class StateListener : public CProcessNotificationsCallback
{
public:
    // Every update that is not a connect lands in `others`, whatever its reason, so that counter
    // only shows that some such notice came.
    void OnUpdateState (bool connected, EServerDisconnectReason) override { (connected ? connects : others)++; }
    std::atomic<int> connects { 0 }, others { 0 };
};

// Feeds the session a "connect" answer as the relay would send it.
void Accept (CTaviskProcess& e, const char* role)
{
    e.GetSession().OnData (std::string (R"({"command":"status","active":true,"clientsCount":1,"role":")") + role + R"("})");
}
} // namespace

// Two full rounds with the same name and id must leave one "Mine" entry ahead of "Other", so a
// repeated connect may not add a second one.
TEST (EngineCore, ConnectingRecordsTheSessionOnceAtTheFront)
{
    EngineRig rig;
    auto& e = *rig.engine;
    StateListener listener;
    e.AddListener (&listener);
    e.AddListener (&listener); // once only
    e.recentList = { { "Other", "o", "" } };
    e.sessionName = "Mine";
    e.id = "m-1";
    for (int round = 0; round < 2; ++round)
    {
        auto t = rig.Open (EConnectionRole::owner);
        ASSERT_NE (t, nullptr);
        e.GetSession().OnConnectionState (true, false);
        Accept (e, "owner");
        ASSERT_TRUE (testkit::runMessageLoopUntil ([&] { return e.GetSession().GetState() == kSessionConnected; }, 2s))
            << "the session stand-in answer was not understood";
        // Keeps the loop running a little longer so that notices still queued for the connect are
        // delivered before the session is ended.
        testkit::runMessageLoopFor (20ms);
        e.GetSession().Disconnect();
        ASSERT_TRUE (testkit::runMessageLoopUntil ([&] { return e.GetSession().GetState() == kSessionNone; }, 3s));
    }
    ASSERT_EQ (e.recentList.size(), 2u);
    EXPECT_EQ (e.recentList[0].sessionName, "Mine");
    EXPECT_EQ (e.recentList[0].sessionId, "m-1");
    EXPECT_EQ (e.recentList[1].sessionName, "Other");
    // Two rounds give two connects; had the second AddListener call counted, there would be four.
    EXPECT_EQ (listener.connects.load(), 2);
    EXPECT_GT (listener.others.load(), 0);
    // The listener is destroyed before the engine, since it was declared after the rig, so it must
    // be taken off the engine's list first.
    e.RemoveListener (&listener);
}


namespace
{
// Records on which thread the host hears of "ready".
class ThreadCheckingHost : public FakeHost
{
public:
    void OnVideoReady() override
    {
        // The flag is stored before the base class raises `readyCalls`, because the test waits for
        // that count and then reads the flag.
        onMessageThread = juce::MessageManager::existsAndIsCurrentThread();
        FakeHost::OnVideoReady();
    }
    std::atomic<bool> onMessageThread { false };
};
} // namespace

TEST (EngineCore, CompanionReadyReachesTheHostOnTheMessageThreadAndDisconnectEndsTheSession)
{
    testkit::TempDir dir ("tavisk-engine-video");
    VideoBridgeSettings settings;
    settings.folder = dir.path() + "/";
    settings.infoFile = dir.file ("info");
    // The launched command exits at once, which leaves the companion's side of the bridge to
    // FakeCompanionApp.
    settings.launchCommand = { "/bin/true" };
    ThreadCheckingHost host;
    CTaviskProcess engine (&host, settings);
    auto t = std::make_shared<RecordingTransport>();
    ASSERT_TRUE (engine.ConnectTransport (t, "wss://127.0.0.1:1/", EConnectionRole::owner, false));
    engine.GetSession().OnConnectionState (true, false);
    Accept (engine, "owner");
    // The fake app can only attach once the bridge has its pipe open, so this wait has to come
    // before it.
    ASSERT_TRUE (testkit::runMessageLoopUntil ([&] { return engine.GetVideoBridge().IsPipeOpen(); }, 3s));

    FakeCompanionApp app;
    ASSERT_TRUE (app.attach (settings.folder, settings.infoFile));
    ASSERT_TRUE (app.send (R"({"command":"ready"})"));
    ASSERT_TRUE (testkit::runMessageLoopUntil ([&] { return host.readyCalls.load() == 1; }, 3s));
    EXPECT_TRUE (host.onMessageThread.load());

    ASSERT_TRUE (app.send (R"({"command":"disconnect"})"));
    EXPECT_TRUE (testkit::runMessageLoopUntil ([&] { return engine.GetSession().GetState() == kSessionNone; }, 3s));
}

/*
 * Feeds constant-level audio blocks to the connected screen and reads the resulting levels
 * straight from its meters. It also calls the screen from other threads to separate what changes
 * at once from what waits for the message loop. Those tests rely on the loop standing still until
 * they run it: expectations before that see only the direct effects, those after it see the posted
 * ones.
 */
#include <testkit/AllocationCounter.h>
#include "ConnectedScreenRig.h"

#include <gtest/gtest.h>
#include <testkit/JuceTestSupport.h>

#include <cmath>
#include <thread>

using namespace std::chrono_literals;

namespace
{
// Fills channel c with first + step * c. With 0.1 and 0.05, channel 0 holds 0.1 and channel 8
// holds 0.5.
juce::AudioBuffer<float> constantBlock (int channels, int n, float first, float step)
{
    juce::AudioBuffer<float> b (channels, n);
    for (int c = 0; c < channels; ++c)
        juce::FloatVectorOperations::fill (b.getWritePointer (c), first + step * (float) c, n);
    return b;
}

// Amplitude to decibels: 0.5 gives about -6.02. Zero would give minus infinity, so pass positive
// values only.
float db (float v) { return 20.0f * std::log10 (v); }
} // namespace

TEST (ConnectedAudio, ProcessFeedsEveryMeterWithoutAllocating)
{
    ConnectedScreenRig rig (8, 8, 2);
    auto probe = rig.Probe();
    auto block = constantBlock (10, 512, 0.1f, 0.05f); // channel c holds 0.1 + 0.05 c
    auto talkback = constantBlock (2, 512, 0.5f, 0.0f);
    {
        // Created after the rig and the blocks, whose own allocations would otherwise be counted.
        testkit::AllocationCounter counter;
        for (int i = 0; i < 50; ++i)
            rig.screen->Process (block, talkback, 8, 2);
        EXPECT_EQ (counter.count(), 0);
    }
    for (int c = 0; c < 8; ++c)
        EXPECT_NEAR (probe.ChannelMeter (c).m_level.current.load(), db (0.1f + 0.05f * (float) c), 0.01) << c;
    // The side chain follows the eight main channels, so its meter reads channel 8: 0.1 + 0.05 * 8
    // = 0.5.
    EXPECT_NEAR (probe.SideChainMeter().m_level.current.load(), db (0.5f), 0.01) << "reads channel 8";
    EXPECT_NEAR (probe.TalkbackMeter().m_level.current.load(), db (0.5f), 0.01);
}

TEST (ConnectedAudio, MetersKeepTheirLevelWithoutTheirInput)
{
    ConnectedScreenRig rig (2, 2, 2);
    auto probe = rig.Probe();
    auto block = constantBlock (4, 256, 0.25f, 0.0f);
    auto talkback = constantBlock (2, 256, 0.5f, 0.0f);
    rig.screen->Process (block, talkback, 2, 2);
    const float side = probe.SideChainMeter().m_level.current.load();
    const float incoming = probe.TalkbackMeter().m_level.current.load();

    // The default-constructed talkback buffer has no channels, which matches the talkback count of
    // 0 passed below.
    juce::AudioBuffer<float> silentBlock (4, 256), noTalkback;
    silentBlock.clear();
    for (int i = 0; i < 4; ++i) // the first silent block starts the fall, the next ones move it
        rig.screen->Process (silentBlock, noTalkback, 2, 0);
    EXPECT_FLOAT_EQ (probe.SideChainMeter().m_level.current.load(), side) << "no side chain this block";
    EXPECT_FLOAT_EQ (probe.TalkbackMeter().m_level.current.load(), incoming) << "no talkback arrived";
    EXPECT_LT (probe.ChannelMeter (0).m_level.current.load(), db (0.25f)) << "the main meters fall";
}

TEST (ConnectedAudio, MoreThanSixteenChannelsFeedSixteenMeters)
{
    ConnectedScreenRig rig (24, 24);
    auto probe = rig.Probe();
    auto block = constantBlock (24, 128, 0.5f, 0.0f);
    juce::AudioBuffer<float> talkback;
    testkit::AllocationCounter counter;
    rig.screen->Process (block, talkback, 24, 0);
    EXPECT_EQ (counter.count(), 0);
    // Index 15 is the last meter; channels 16 to 23 have none.
    EXPECT_NEAR (probe.ChannelMeter (15).m_level.current.load(), db (0.5f), 0.01);
}

// The host prepares on a thread of its own: the meters' fields change at once, their timers and
// the controls on the message thread afterwards.
TEST (ConnectedAudio, PrepareToPlayOffTheMessageThreadPostsTimersAndControls)
{
    ConnectedScreenRig rig (8, 2);
    auto probe = rig.Probe();
    testkit::runMessageLoopFor (50ms); // the boxes' change notifications from the set-up
    ASSERT_TRUE (probe.ChannelMeter (1).isTimerRunning());
    ASSERT_FALSE (probe.ChannelMeter (3).isTimerRunning());
    rig.engine->wanted.mainChannels = 4;
    rig.engine->wanted.sampleRate = 44100.0;
    rig.engine->muteLocal = true;

    // join() returns before the message loop has run again, so the checks up to the next wait see
    // only what prepareToPlay did on the calling thread.
    std::thread ([&] { rig.screen->prepareToPlay (44100.0, 256); }).join();
    EXPECT_EQ (probe.ChannelMeter (3).m_channel, 3);
    EXPECT_EQ (probe.ChannelMeter (4).m_channel, -1);
    // Half a second at the new rate: 44100 / 2 = 22050 samples.
    EXPECT_EQ (probe.ChannelMeter (3).m_level.rampLength, 22050);
    // With four main channels the side chain moves to channel 4, the first one after them.
    EXPECT_EQ (probe.SideChainMeter().m_channel, 4);
    EXPECT_FLOAT_EQ (probe.ChannelMeter (3).m_level.current.load(), CMeter::kFloorDb);
    EXPECT_FALSE (probe.ChannelMeter (3).isTimerRunning()) << "timers start on the message thread";
    EXPECT_FALSE (probe.MuteLocal().getToggleState()) << "controls change on the message thread";

    ASSERT_TRUE (testkit::runMessageLoopUntil ([&] { return probe.ChannelMeter (3).isTimerRunning(); }, 2s));
    EXPECT_TRUE (probe.MuteLocal().getToggleState());
    EXPECT_FALSE (probe.ChannelMeter (4).isTimerRunning());
}

TEST (ConnectedAudio, StateReportsFromOtherThreadsArePostedAndDroppedOnceTheScreenIsGone)
{
    ConnectedScreenRig rig;
    auto probe = rig.Probe();
    ASSERT_TRUE (rig.Connect (EConnectionRole::owner));
    rig.screen->buttonClicked (&probe.Expand());
    ASSERT_TRUE (rig.screen->IsExpanded());

    std::thread ([&] { rig.screen->OnUpdateState (false, kDisconnectReasonOwnerLeft); }).join();
    // The collapse is only posted so far; it takes effect when the loop below runs.
    EXPECT_TRUE (rig.screen->IsExpanded());
    ASSERT_TRUE (testkit::runMessageLoopUntil ([&] { return ! rig.screen->IsExpanded(); }, 2s));

    // Connecting as owner copies the invitation link, so an unchanged count at the end shows that
    // the posted connect report did not run.
    const auto copies = rig.clipboard.size();
    std::thread ([&] {
        rig.screen->OnUpdateState (true, kDisconnectReasonNone);
        rig.screen->showVideoSpinner (true);
        rig.screen->prepareToPlay (48000.0, 512);
    }).join();
    // The engine and the host both point to the screen, so both must let go before it is
    // destroyed. The probe is unusable after that as well.
    rig.engine->RemoveListener (rig.screen.get());
    rig.host.screen = nullptr;
    rig.screen.reset();
    testkit::runMessageLoopFor (100ms); // the posted calls find no screen
    EXPECT_EQ (rig.clipboard.size(), copies);
}

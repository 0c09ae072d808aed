// Talkback both ways: owner and client each send their side-chain, the relay gives each talking
// peer a bus id of its own, and each side hears the other's talkback in its talkback mix.
#include <testkit/JuceTestSupport.h>
#include "SessionHost.h"
#include "SignalAnalysis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

using namespace std::chrono_literals;
namespace sa = signal_analysis;

// Named: this program's sources are compiled as one (unity build) and each has constants of its own.
namespace talkback_tests
{
namespace
{
constexpr double kRate = 48000.0;
constexpr int kBlock = 480;
constexpr int kBlocks = 60;              // 0.6 s per side
constexpr size_t kTalkbackFrames = 30;   // 960-sample Opus frames in 60 blocks

// A host source: silence on the main channels, a sine of `hz` on the two side-chain channels.
SessionHost::Source TalkbackSource (double hz)
{
    return [hz] (juce::AudioBuffer<float>& block, int64_t position) {
        block.clear();
        for (int i = 0; i < block.getNumSamples(); ++i)
        {
            const auto v = 0.5f * static_cast<float> (std::sin (2.0 * juce::MathConstants<double>::pi * hz
                                                                 * static_cast<double> (position + i) / kRate));
            block.setSample (2, i, v);
            block.setSample (3, i, v);
        }
    };
}

// A host sink keeping the talkback mix, channel by channel.
SessionHost::Sink KeepTalkback (std::vector<float> (&mix)[2])
{
    return [&mix] (const juce::AudioBuffer<float>&, const juce::AudioBuffer<float>& talkback, int64_t) {
        for (int ch = 0; ch < 2; ++ch)
        {
            if (talkback.getNumChannels() > ch && talkback.getNumSamples() > 0)
                mix[ch].insert (mix[ch].end(), talkback.getReadPointer (ch), talkback.getReadPointer (ch) + talkback.getNumSamples());
            else
                mix[ch].resize (mix[ch].size() + kBlock, 0.0f);
        }
    };
}

// The bus ids of the talkback packets a side received.
std::set<uint32_t> TalkbackBusIds (PacketTap& tap)
{
    std::set<uint32_t> ids;
    for (const auto& a : tap.Arrivals())
        if (a.source == 2)
            ids.insert (a.busId);
    return ids;
}
} // namespace

TEST (SessionTalkback, BothWaysOnDistinctBuses)
{
    RelayTestbed bed;
    SessionHost owner ("owner", bed), client ("client", bed);
    owner.Engine().wanted.streamType = EStreamType::pcm32;
    owner.Engine().wanted.latencyMs = 60;
    for (auto* host : { &owner, &client })
        host->Prepare ({ kRate, kBlock, 2, 2 });
    ASSERT_TRUE (SessionHost::StartSession (owner, client));

    struct Side
    {
        const char* name;
        SessionHost& speaker;
        SessionHost& listener;
        double hz;
    };
    const Side sides[] = { { "owner to client", owner, client, 700.0 }, { "client to owner", client, owner, 1200.0 } };
    std::vector<float> heard[2][2]; // [side][channel]: the listener's talkback mix
    for (int s = 0; s < 2; ++s)
    {
        const auto& side = sides[s];
        SCOPED_TRACE (side.name);
        // One talker at a time, so each listener's mix holds only the other side.
        side.speaker.Engine().talkbackSendEnabled = true;
        side.listener.Engine().talkbackSendEnabled = false;
        side.speaker.Render (kBlocks, TalkbackSource (side.hz), {});
        ASSERT_TRUE (testkit::runMessageLoopUntil ([&] { return side.listener.Tap().Count (2) >= kTalkbackFrames; }, 5s))
            << side.listener.Tap().Count (2) << " talkback packets";
        side.listener.Render (kBlocks, TalkbackSource (0.0), KeepTalkback (heard[s]));
    }

    const auto ownerHeardIds = TalkbackBusIds (owner.Tap());
    const auto clientHeardIds = TalkbackBusIds (client.Tap());
    ASSERT_EQ (clientHeardIds.size(), 1u); // the owner's talkback, under one id
    ASSERT_EQ (ownerHeardIds.size(), 1u);  // the client's talkback, under another
    const auto ownerId = *clientHeardIds.begin(), clientId = *ownerHeardIds.begin();
    EXPECT_NE (ownerId, clientId);
    for (const auto id : { ownerId, clientId })
    {
        EXPECT_NE (id, CTaviskProcess::kMainBusId);
        EXPECT_NE (id, CTaviskProcess::kTalkbackSendBusId);
    }
    // Each listener keeps the talker's audio on a bus of that id, apart from the main programme.
    EXPECT_EQ (client.Engine().GetBus (ownerId)->receiveRing.GetChannels(), 2u);
    EXPECT_EQ (owner.Engine().GetBus (clientId)->receiveRing.GetChannels(), 2u);
    EXPECT_TRUE (owner.Engine().talkbackReceived.load());
    EXPECT_TRUE (client.Engine().talkbackReceived.load());

    for (int s = 0; s < 2; ++s)
        for (int ch = 0; ch < 2; ++ch)
        {
            SCOPED_TRACE (std::string (sides[s].name) + ", channel " + std::to_string (ch));
            const auto& mix = heard[s][ch];
            const long first = sa::FirstAbove (mix, 0.05f);
            ASSERT_GE (first, 0) << "no talkback heard";
            const size_t start = static_cast<size_t> (first) + 960, count = 48 * 300; // 300 ms
            ASSERT_GE (mix.size(), start + count);
            EXPECT_NEAR (sa::EstimateFrequency (mix, start, count, kRate), sides[s].hz, sides[s].hz * 0.005);
            EXPECT_NEAR (sa::Rms (mix, start, count), 0.5 / std::sqrt (2.0), 0.05);
        }
}

} // namespace talkback_tests

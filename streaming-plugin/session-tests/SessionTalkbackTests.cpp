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
    EXPECT_EQ (client.Engine().GetBus (CTaviskProcess::TalkbackBusKey (ownerId))->receiveRing.GetChannels(), 2u);
    EXPECT_EQ (owner.Engine().GetBus (CTaviskProcess::TalkbackBusKey (clientId))->receiveRing.GetChannels(), 2u);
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

namespace
{
// A host source: silence on the main channels, a sine of `hz` on every side-chain channel.
SessionHost::Source SideChainTone (double hz, int mainChannels)
{
    return [hz, mainChannels] (juce::AudioBuffer<float>& block, int64_t position) {
        block.clear();
        for (int ch = mainChannels; ch < block.getNumChannels(); ++ch)
            for (int i = 0; i < block.getNumSamples(); ++i)
                block.setSample (ch, i, 0.5f * static_cast<float> (std::sin (2.0 * juce::MathConstants<double>::pi * hz
                                                                                 * static_cast<double> (position + i) / kRate)));
    };
}

// RMS of the left channel of a talkback mix (0 when there is none).
double MixRms (const juce::AudioBuffer<float>& mix)
{
    if (mix.getNumChannels() == 0 || mix.getNumSamples() == 0)
        return 0.0;
    return static_cast<double> (mix.getRMSLevel (0, 0, mix.getNumSamples()));
}

class RelayFirstTalkbackId : public ::testing::TestWithParam<uint32_t>
{
};
} // namespace

TEST_P (RelayFirstTalkbackId, EachTalkerReachesABusOfItsOwn)
{
    // Two clients talk to the owner while the owner talks too; the relay numbers talkers from 0
    // or from 1, so the ids 0 and 1 both occur.
    const uint32_t first = GetParam();
    RelayTestbed bed;
    bed.Relay().SetFirstTalkbackId (first);
    SessionHost owner ("owner", bed), clientA ("client a", bed), clientB ("client b", bed);
    owner.Engine().wanted.streamType = EStreamType::pcm32;
    owner.Engine().wanted.latencyMs = 60;
    for (auto* host : { &owner, &clientA, &clientB })
        host->Prepare ({ kRate, kBlock, 2, 2 });
    ASSERT_TRUE (SessionHost::StartSession (owner, clientA));
    ASSERT_TRUE (clientB.JoinAsClient (owner.Engine().id.toStdString(), "pw"));
    ASSERT_TRUE (clientB.WaitForState (kSessionConnected));
    ASSERT_TRUE (testkit::runMessageLoopUntil ([&] { return owner.Engine().GetSession().GetClientsCount() == 2; }, 5s));

    clientA.Engine().talkbackSendEnabled = true;
    clientB.Engine().talkbackSendEnabled = true;
    owner.Engine().talkbackSendEnabled = true;
    clientA.Render (kBlocks, SideChainTone (700.0, 2), {});
    ASSERT_TRUE (testkit::runMessageLoopUntil ([&] { return owner.Tap().Count (2) >= kTalkbackFrames; }, 5s));
    clientB.Render (kBlocks, SideChainTone (1200.0, 2), {});
    ASSERT_TRUE (testkit::runMessageLoopUntil ([&] { return owner.Tap().Count (2) >= 2 * kTalkbackFrames; }, 5s));

    const auto ids = TalkbackBusIds (owner.Tap());
    EXPECT_EQ (ids, (std::set<uint32_t> { first, first + 1 }));
    // The owner talks while it listens: its send bus serves its own talkback only.
    std::vector<float> heard[2];
    owner.Render (kBlocks, SideChainTone (300.0, 2), KeepTalkback (heard));
    for (const auto id : ids)
    {
        SCOPED_TRACE ("relay id " + std::to_string (id));
        const auto bus = owner.Engine().GetBus (CTaviskProcess::TalkbackBusKey (id));
        EXPECT_EQ (bus->receiveRing.GetChannels(), 2u);
        EXPECT_NE (bus, owner.Engine().GetBus (CTaviskProcess::kMainBusId));
        EXPECT_NE (bus, owner.Engine().GetBus (CTaviskProcess::kTalkbackSendBusId));
    }
    EXPECT_EQ (owner.Engine().GetBus (CTaviskProcess::kTalkbackSendBusId)->receiveRing.GetAvailable(), 0u);
    EXPECT_TRUE (owner.Engine().GetBus (CTaviskProcess::kMainBusId)->receiveRing.IsEmpty());
    // Both talkers in the mix: two tones of 0.5 sum to an RMS of 0.5 (one alone gives 0.35).
    const size_t start = 960, count = 48 * 300;
    ASSERT_GE (heard[0].size(), start + count);
    EXPECT_NEAR (sa::Rms (heard[0], start, count), 0.5, 0.05);
}

INSTANTIATE_TEST_SUITE_P (ZeroAndOne, RelayFirstTalkbackId, ::testing::Values (0u, 1u),
                          [] (const ::testing::TestParamInfo<uint32_t>& info) { return "first_id_" + std::to_string (info.param); });

TEST (SessionTalkback, PeerSwitchingMonoToStereoIsHeardAgainWithinOneSecond)
{
    RelayTestbed bed;
    SessionHost owner ("owner", bed), client ("client", bed);
    owner.Engine().wanted.streamType = EStreamType::pcm32;
    owner.Engine().wanted.latencyMs = 60;
    owner.Prepare ({ kRate, kBlock, 2, 0 });
    client.Prepare ({ kRate, kBlock, 2, 1 }); // a mono side chain
    ASSERT_TRUE (SessionHost::StartSession (owner, client));
    client.Engine().talkbackSendEnabled = true;

    // Client and owner render in turn on one simulated clock; the owner renders once what the
    // client sent has arrived. Returns the owner's time (s) until its talkback mix carries the
    // client again, or -1 when it does not within `seconds`.
    uint64_t sentBefore = 0;
    auto heardAfter = [&] (int sideChannels, double seconds) {
        const int64_t clientStart = client.GetRenderedSamples();
        for (int b = 0; b < static_cast<int> (seconds * kRate / kBlock); ++b)
        {
            client.Render (1, SideChainTone (500.0, 2), {});
            const uint64_t expected = sentBefore + static_cast<uint64_t> (client.GetRenderedSamples() - clientStart) / 960 * 960;
            EXPECT_TRUE (testkit::runMessageLoopUntil ([&] { return owner.Tap().Samples (2) >= expected; }, 5s))
                << sideChannels << " side-chain channels: " << owner.Tap().Samples (2) << " of " << expected;
            double rms = 0.0;
            owner.Render (1, {}, [&] (const juce::AudioBuffer<float>&, const juce::AudioBuffer<float>& mix, int64_t) { rms = MixRms (mix); });
            if (rms > 0.1)
                return static_cast<double> (b + 1) * kBlock / kRate;
        }
        return -1.0;
    };
    const double mono = heardAfter (1, 1.0);
    EXPECT_GE (mono, 0.0) << "the mono talkback was never heard";
    sentBefore = owner.Tap().Samples (2);

    // The client's host now gives it a stereo side chain (prepareToPlay again, mid-session).
    client.Prepare ({ kRate, kBlock, 2, 2 });
    client.Engine().talkbackSendEnabled = true;
    // Let what the mono bus may still hold play out, so only the stereo stream can be heard.
    owner.Render (10, {}, {});
    const double stereo = heardAfter (2, 1.0);
    EXPECT_GE (stereo, 0.0) << "the stereo talkback was not heard within one second";
    const auto ids = TalkbackBusIds (owner.Tap());
    ASSERT_EQ (ids.size(), 1u); // the same talker throughout
    EXPECT_EQ (owner.Engine().GetBus (CTaviskProcess::TalkbackBusKey (*ids.begin()))->receiveRing.GetChannels(), 2u);
}

} // namespace talkback_tests

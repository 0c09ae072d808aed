#include "EngineTestSupport.h"

#include "PeerInputLimits.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iterator>

TEST (ReceivePath, MainRingSizeAndThresholdInSamplesAtTheLocalRate)
{
    // Capacity ceil(local rate x (L + max(L, 2000)) / 1000) samples, threshold ceil(L x local
    // rate / 1000), whatever the stream type and the block size the owner announced.
    struct Case { EStreamType type; double remoteRate; unsigned latency; unsigned block; double localRate; size_t capacity; uint32_t threshold; };
    const Case cases[] = {
        { EStreamType::pcm32, 48000, 1000, 512, 48000, 144000, 48000 },
        { EStreamType::pcm32, 48000, 1000, 512, 44100, 132300, 44100 },   // counted at the local rate
        { EStreamType::pcm16, 44100, 1000, 4096, 48000, 144000, 48000 },
        { EStreamType::pcm24, 48000, 3000, 512, 48000, 288000, 144000 },  // 6000 ms
        { EStreamType::opus512, 48000, 1000, 2048, 48000, 144000, 48000 },
        { EStreamType::opus512, 48000, 1000, 256, 48000, 144000, 48000 },
        { EStreamType::pcm32, 48000, 1000, 16384, 48000, 144000, 48000 }, // large announcements accepted
        { EStreamType::pcm32, 96000, 500, 65536, 44100, 110250, 22050 },
    };
    for (const auto& c : cases)
    {
        EngineRig rig;
        rig.Prepare (c.localRate, 512, 2, 0);
        rig.engine->OnRemoteAudioConfig (c.type, c.remoteRate, 2, c.block, c.latency);
        auto bus = rig.engine->GetBus (0);
        EXPECT_EQ (bus->receiveRing.GetCapacity(), c.capacity) << c.block << " " << c.latency;
        EXPECT_EQ (rig.engine->mainPlaybackThreshold.load(), c.threshold);
        EXPECT_EQ (bus->opus.GetDecoderChannels(), 2);
    }
}

TEST (ReceivePath, MainRingReachesItsThresholdWhateverThePacketLengths)
{
    // An owner announcing 4096 whose host renders 256, or anything from 1 sample up: the ring
    // takes packets until its capacity in samples, never a fixed number of packets.
    struct Case { const char* name; int minLength, maxLength; };
    const Case cases[] = { { "256", 256, 256 }, { "1 to 7", 1, 7 }, { "1 to 4096", 1, 4096 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EngineRig rig;
        rig.Prepare (48000, 512, 1, 0);
        rig.engine->OnRemoteAudioConfig (EStreamType::pcm32, 48000, 1, 4096, 1000);
        auto bus = rig.engine->GetBus (0);
        juce::Random random (3);
        bool reached = false;
        while (! bus->receiveRing.IsFull())
        {
            const int n = c.minLength + random.nextInt (c.maxLength - c.minLength + 1);
            const size_t before = bus->receiveRing.GetAvailable();
            rig.engine->OnData (MakePcm32 (ESourceType::main, 1, n, 48000, 0.5f));
            reached = reached || bus->receiveRing.GetAvailable() >= rig.engine->mainPlaybackThreshold.load();
            if (bus->receiveRing.GetAvailable() == before)
                break; // dropped: full for a packet of this length
        }
        EXPECT_TRUE (reached) << "filled to " << bus->receiveRing.GetAvailable();
        EXPECT_GT (bus->receiveRing.GetAvailable(), 144000u - static_cast<size_t> (c.maxLength));
        EXPECT_LE (bus->receiveRing.GetAvailable(), 144000u);
    }
}

TEST (ReceivePath, TalkbackRingHoldsTwoAndAHalfSecondsAtTheLocalRate)
{
    struct Case { double localRate; uint32_t packetRate; size_t capacity; };
    for (const auto& c : { Case { 48000, 48000, 120000 }, Case { 48000, 44100, 120000 }, Case { 44100, 96000, 110250 } })
    {
        EngineRig rig;
        rig.Prepare (c.localRate, 64, 2, 0);
        rig.engine->OnData (MakePcm32 (ESourceType::talkback, 1, 64, c.packetRate, 0.1f, 7));
        EXPECT_EQ (rig.engine->GetBus (CTaviskProcess::TalkbackBusKey (7))->receiveRing.GetCapacity(), c.capacity);
        EXPECT_TRUE (rig.engine->talkbackReceived.load());
    }
}

TEST (ReceivePath, SameRemoteConfigurationKeepsPlayback)
{
    EngineRig rig;
    rig.Prepare (48000, 64, 2, 0);
    rig.engine->OnRemoteAudioConfig (EStreamType::pcm32, 48000, 2, 64, 0);
    rig.engine->OnData (MakePcm32 (ESourceType::main, 2, 64, 48000, 0.5f));
    auto before = rig.engine->GetBus (0);
    before->playbackStarted = true;
    rig.engine->OnRemoteAudioConfig (EStreamType::pcm32, 48000, 2, 64, 0);
    EXPECT_EQ (rig.engine->GetBus (0), before);
    EXPECT_TRUE (rig.engine->MainPlaybackStarted());
    EXPECT_EQ (before->receiveRing.GetAvailable(), 64u);
}

TEST (ReceivePath, DecodesEveryPcmTypeAndDropsEmptyBlocks)
{
    struct Case { EStreamType type; std::vector<uint8_t> payload; float expected; bool pushed; };
    const Case cases[] = {
        { EStreamType::pcm16, { 0x00, 0x40, 0x00, 0xc0 }, 0.5f, true },
        { EStreamType::pcm24, { 0xff, 0xff, 0x3f, 0x00, 0x00, 0x00 }, 4194303.0f / 8388607.0f, true },
        { EStreamType::integrity, { 0, 0, 0x80, 0x3f }, 1.0f, true },
        { EStreamType::speed, { 1, 2, 3, 4 }, 0, false },
        { EStreamType::pcm32, { 1, 2 }, 0, false }, // shorter than a frame
    };
    for (const auto& c : cases)
    {
        EngineRig rig;
        rig.Prepare (48000, 1, 1, 0);
        rig.engine->OnRemoteAudioConfig (EStreamType::pcm32, 48000, 1, 64, 0);
        rig.engine->OnData (MakePacket (c.type, ESourceType::main, 1, 48000, c.payload));
        auto bus = rig.engine->GetBus (0);
        EXPECT_EQ (bus->receiveRing.IsEmpty(), ! c.pushed) << static_cast<int> (c.type);
        if (c.pushed)
        {
            float v = 0;
            ASSERT_TRUE (bus->receiveRing.Read (&v, 1));
            EXPECT_FLOAT_EQ (v, c.expected) << static_cast<int> (c.type);
        }
    }
}

TEST (ReceivePath, OpusRoundTripKeepsLeftAndRight)
{
    EngineRig sender;
    sender.engine->wanted.streamType = EStreamType::opus512;
    sender.Prepare (48000, 480, 2, 0);
    auto t = sender.Open (EConnectionRole::owner);
    ASSERT_NE (t, nullptr);

    EngineRig receiver;
    receiver.Prepare (48000, 480, 2, 0);
    receiver.engine->OnRemoteAudioConfig (EStreamType::opus512, 48000, 2, 480, 0);

    juce::AudioBuffer<float> block (2, 480);
    for (int round = 0; round < 20; ++round)
    {
        for (int i = 0; i < 480; ++i)
        {
            const float s = std::sin (2.0f * juce::MathConstants<float>::pi * 1000.0f * static_cast<float> (round * 480 + i) / 48000.0f);
            block.setSample (0, i, 0.5f * s);
            block.setSample (1, i, 0.0f);
        }
        sender.engine->ProcessAndSend (block, ESourceType::main);
    }
    for (auto& bytes : t->Binaries())
        receiver.engine->OnData (bytes);
    auto bus = receiver.engine->GetBus (0);
    ASSERT_GE (bus->receiveRing.GetAvailable(), 480u * 19);
    juce::AudioBuffer<float> out (2, 480);
    float left = 0, right = 0;
    for (int r = 0; r < 19; ++r)
    {
        ASSERT_TRUE (bus->receiveRing.Read (out, 480));
        if (r > 4)
        {
            left = std::max (left, out.getMagnitude (0, 0, 480));
            right = std::max (right, out.getMagnitude (1, 0, 480));
        }
    }
    EXPECT_GT (left, 0.3f);
    EXPECT_LT (right, 0.05f);
}

TEST (ReceivePath, EightChannelOpus512FramesKeepEveryChannel)
{
    // At 512 kbit/s every one of the eight streams needs its share of the frame's bytes; a cap
    // too small for the frame starves the last streams into silence.
    constexpr int kChannels = 8;
    EngineRig sender (kChannels);
    sender.engine->wanted.streamType = EStreamType::opus512;
    sender.Prepare (48000, 960, kChannels, 0);
    auto t = sender.Open (EConnectionRole::owner);
    ASSERT_NE (t, nullptr);

    EngineRig receiver (kChannels);
    receiver.Prepare (48000, 960, kChannels, 0);
    receiver.engine->OnRemoteAudioConfig (EStreamType::opus512, 48000, kChannels, 960, 0);

    constexpr int kFrames = 10;
    juce::AudioBuffer<float> block (kChannels, 960);
    for (int round = 0; round < kFrames; ++round)
    {
        for (int c = 0; c < kChannels; ++c)
            for (int i = 0; i < 960; ++i)
            {
                const float hz = 300.0f + 250.0f * static_cast<float> (c);
                block.setSample (c, i, 0.4f * std::sin (2.0f * juce::MathConstants<float>::pi * hz
                                                        * static_cast<float> (round * 960 + i) / 48000.0f));
            }
        sender.engine->ProcessAndSend (block, ESourceType::main);
    }
    const auto bins = t->Binaries();
    ASSERT_EQ (bins.size(), static_cast<size_t> (kFrames));
    for (auto& bytes : bins)
        receiver.engine->OnData (bytes);

    auto bus = receiver.engine->GetBus (0);
    ASSERT_EQ (bus->receiveRing.GetAvailable(), 960u * kFrames);
    juce::AudioBuffer<float> out (kChannels, 960);
    std::vector<float> peak (kChannels, 0.0f);
    for (int r = 0; r < kFrames; ++r)
    {
        ASSERT_TRUE (bus->receiveRing.Read (out, 960));
        if (r < 2)
            continue; // the codec's start-up
        for (int c = 0; c < kChannels; ++c)
            peak[static_cast<size_t> (c)] = std::max (peak[static_cast<size_t> (c)], out.getMagnitude (c, 0, 960));
    }
    for (int c = 0; c < kChannels; ++c)
        EXPECT_GT (peak[static_cast<size_t> (c)], 0.2f) << "channel " << c;
}

TEST (ReceivePath, EveryRelayIdHasATalkbackBusOfItsOwn)
{
    // Relays number participants from 0 or from 1: neither may reach the main programme (bus 0)
    // nor the local talkback send bus (bus 1), and no two ids share a bus.
    EngineRig rig;
    rig.Prepare (48000, 64, 2, 0);
    rig.engine->OnRemoteAudioConfig (EStreamType::pcm32, 48000, 2, 64, 0);
    const uint32_t ids[] = { 0, 1, 2, 5, 0xfffffffeu, 0xffffffffu };
    for (size_t i = 0; i < std::size (ids); ++i)
        rig.engine->OnData (MakePcm32 (ESourceType::talkback, 1, 16 * static_cast<int> (i + 1), 48000, 0.1f, ids[i]));
    for (size_t i = 0; i < std::size (ids); ++i)
        EXPECT_EQ (rig.engine->GetBus (CTaviskProcess::TalkbackBusKey (ids[i]))->receiveRing.GetAvailable(), 16 * (i + 1))
            << "relay id " << ids[i];
    EXPECT_TRUE (rig.engine->GetBus (CTaviskProcess::kMainBusId)->receiveRing.IsEmpty());
    EXPECT_EQ (rig.engine->GetBus (CTaviskProcess::kTalkbackSendBusId)->receiveRing.GetCapacity(), 0u);
    std::vector<std::shared_ptr<CBus>> buses;
    rig.engine->SnapshotTalkbackBuses (buses);
    EXPECT_EQ (buses.size(), std::size (ids)); // the main and the send bus are not talkback
}

TEST (ReceivePath, TalkbackPeerChangingItsChannelCountGetsAFreshBus)
{
    EngineRig rig;
    rig.Prepare (48000, 960, 2, 0);
    auto opusFrame = [] (int channels) {
        CMyOpus encoder;
        encoder.InitEncoder (48000, channels, 4, 1, 3, 7, 5, false, true);
        std::vector<float> pcm (static_cast<size_t> (960 * channels), 0.25f);
        std::vector<uint8_t> frame (4000);
        frame.resize (static_cast<size_t> (encoder.Encode (pcm.data(), 960, frame.data(), static_cast<int> (frame.size()))));
        return frame;
    };
    const auto key = CTaviskProcess::TalkbackBusKey (4);
    rig.engine->OnData (MakePacket (EStreamType::opus128, ESourceType::talkback, 1, 48000, opusFrame (1), 4));
    const auto mono = rig.engine->GetBus (key);
    std::vector<std::shared_ptr<CBus>> snapshot;
    rig.engine->SnapshotTalkbackBuses (snapshot); // as the audio thread holds it during a render
    ASSERT_EQ (mono->receiveRing.GetAvailable(), 960u);

    const auto refusedBefore = rig.engine->refusedPacketCount.load();
    rig.engine->OnData (MakePacket (EStreamType::opus128, ESourceType::talkback, 2, 48000, opusFrame (2), 4));
    const auto stereo = rig.engine->GetBus (key);
    EXPECT_EQ (rig.engine->refusedPacketCount.load(), refusedBefore);
    EXPECT_NE (stereo, mono);
    EXPECT_EQ (stereo->receiveRing.GetChannels(), 2u);
    EXPECT_EQ (stereo->opus.GetDecoderChannels(), 2);
    EXPECT_EQ (stereo->receiveRing.GetAvailable(), 960u);
    // The bus the audio thread still holds is untouched: same ring, same decoder, same samples.
    EXPECT_EQ (mono->receiveRing.GetChannels(), 1u);
    EXPECT_EQ (mono->opus.GetDecoderChannels(), 1);
    EXPECT_EQ (mono->receiveRing.GetAvailable(), 960u);
    ASSERT_EQ (snapshot.size(), 1u);
    EXPECT_EQ (snapshot[0], mono);
}

TEST (ReceivePath, ReplacedBusesWaitUntilNoRenderHoldsThemThenGoOffTheAudioThread)
{
    // A render holds bus 0 and a talkback bus when the peer turns stereo and the owner's
    // configuration changes: both leave the map. The render's end must not free them (it runs on
    // the audio thread); the next packet, the next reset or the engine's end does.
    enum class Release { packet, reset, engineEnd };
    for (auto release : { Release::packet, Release::reset, Release::engineEnd })
    {
        SCOPED_TRACE (static_cast<int> (release));
        EngineRig rig;
        rig.Prepare (48000, 64, 2, 0);
        rig.engine->OnRemoteAudioConfig (EStreamType::pcm32, 48000, 2, 64, 0);
        rig.engine->OnData (MakePcm32 (ESourceType::talkback, 1, 64, 48000, 0.1f, 4));
        auto heldMain = rig.engine->GetBus (CTaviskProcess::kMainBusId);
        std::vector<std::shared_ptr<CBus>> heldTalkback;
        rig.engine->SnapshotTalkbackBuses (heldTalkback);
        ASSERT_EQ (heldTalkback.size(), 1u);
        const std::weak_ptr<CBus> main = heldMain, talkback = heldTalkback[0];

        rig.engine->OnData (MakePcm32 (ESourceType::talkback, 2, 64, 48000, 0.1f, 4));
        rig.engine->OnRemoteAudioConfig (EStreamType::pcm32, 48000, 2, 64, 1);
        rig.engine->OnData (MakePcm32 (ESourceType::main, 2, 64, 48000, 0.5f));
        EXPECT_NE (rig.engine->GetBus (CTaviskProcess::kMainBusId), heldMain);
        EXPECT_FALSE (main.expired() || talkback.expired()); // still held by the render

        heldMain.reset(); // the render ends
        heldTalkback.clear();
        EXPECT_FALSE (main.expired() || talkback.expired()); // and frees nothing
        if (release == Release::packet)
            rig.engine->OnData (MakePcm32 (ESourceType::main, 2, 64, 48000, 0.5f));
        else if (release == Release::reset)
            rig.engine->ResetBuffers();
        else
            rig.engine.reset();
        EXPECT_TRUE (main.expired());
        EXPECT_TRUE (talkback.expired());
    }
}

TEST (ReceivePath, PopMonoToStereoHalfAmplitudeAndShortHostBlocks)
{
    EngineRig rig;
    rig.Prepare (48000, 256, 2, 0);
    rig.engine->OnRemoteAudioConfig (EStreamType::pcm32, 48000, 1, 256, 0);
    rig.engine->OnData (MakePcm32 (ESourceType::main, 1, 256, 48000, 0.8f));
    auto bus = rig.engine->GetBus (0);

    juce::AudioBuffer<float> out (2, 100);
    out.clear();
    ASSERT_TRUE (rig.engine->PopAndSetBuffer (*bus, out, 2, true)); // shorter than prepared
    EXPECT_FLOAT_EQ (out.getSample (0, 0), 0.4f);
    EXPECT_FLOAT_EQ (out.getSample (1, 99), 0.4f);
    EXPECT_EQ (bus->receiveRing.GetAvailable(), 156u);

    juce::AudioBuffer<float> longer (2, 512);
    EXPECT_FALSE (rig.engine->PopAndSetBuffer (*bus, longer, 2, true));
    EXPECT_EQ (bus->receiveRing.GetAvailable(), 156u); // nothing consumed

    juce::AudioBuffer<float> rest (2, 156);
    rest.clear();
    ASSERT_TRUE (rig.engine->PopAndSetBuffer (*bus, rest, 2, false));
    EXPECT_FLOAT_EQ (rest.getSample (1, 155), 0.4f);
    EXPECT_FALSE (rig.engine->PopAndSetBuffer (*bus, rest, 2, false)); // empty
}

TEST (ReceivePath, NoResamplingAtEqualRates)
{
    EngineRig rig;
    rig.Prepare (48000, 64, 2, 0);
    rig.engine->OnRemoteAudioConfig (EStreamType::pcm32, 48000, 2, 64, 0);
    rig.engine->OnData (MakePcm32 (ESourceType::main, 2, 64, 48000, 0.25f));
    auto bus = rig.engine->GetBus (0);
    ASSERT_TRUE (bus->resampler.IsValid());
    EXPECT_EQ (bus->receiveRing.GetAvailable(), 64u);
    std::vector<float> v (128);
    ASSERT_TRUE (bus->receiveRing.Read (v.data(), 64));
    EXPECT_EQ (v[0], 0.25f);
    EXPECT_EQ (v[127], 0.25f);
}

TEST (ReceivePath, TwentySecondsAt44100Into48000WithoutDriftOrUnderrun)
{
    RunDriftSimulation (20);
}

TEST (ReceivePath, HostileConfigurationsAreRefusedWithoutAllocation)
{
    struct Case { double rate; unsigned channels, block, latency; };
    const Case cases[] = {
        { 1e12, 2, 512, 1000 }, { 48000, 100000, 512, 1000 }, { 48000, 2, 1, 1000 },
        { 48000, 2, 512, 4000000000u }, { -5, 2, 512, 1000 }, { 48000, 2, 1u << 30, 1000 }, { 48000, 2, 65537, 1000 },
    };
    EngineRig rig;
    rig.Prepare (48000, 512, 2, 0);
    for (const auto& c : cases)
    {
        rig.engine->OnRemoteAudioConfig (EStreamType::pcm32, c.rate, c.channels, c.block, c.latency);
        rig.engine->OnRemoteAudioConfig (EStreamType::pcm32, c.rate, c.channels, c.block, c.latency);
        EXPECT_EQ (rig.engine->GetBus (0)->receiveRing.GetCapacity(), 0u);
    }
    EXPECT_EQ (rig.engine->refusedConfigCount.load(), 14u);
}

TEST (ReceivePath, HostilePacketsAreRefused)
{
    EngineRig rig;
    rig.Prepare (48000, 512, 2, 0);
    rig.engine->OnRemoteAudioConfig (EStreamType::opus512, 48000, 2, 480, 100);
    // Opus with more channels than the decoder: never decoded past the decoder's buffer.
    std::vector<uint8_t> opusPayload (200, 0xfc);
    rig.engine->OnData (MakePacket (EStreamType::opus512, ESourceType::main, 200, 48000, opusPayload));
    rig.engine->OnData (MakePacket (EStreamType::opus512, ESourceType::main, 1, 48000, opusPayload));
    rig.engine->OnData (MakePacket (EStreamType::opus512, ESourceType::main, 8, 48000, opusPayload));
    // Rates out of range on talkback, and a flood of talkback ids.
    rig.engine->OnData (MakePcm32 (ESourceType::talkback, 1, 8, 4000000000u, 0.1f, 3));
    for (uint32_t id = 100; id < 100 + 10 * peer_limits::kMaxTalkbackBuses; ++id)
        rig.engine->OnData (MakePcm32 (ESourceType::talkback, 1, 8, 48000, 0.1f, id));
    EXPECT_GE (rig.engine->refusedPacketCount.load(), 3u);
    std::vector<std::shared_ptr<CBus>> buses;
    rig.engine->SnapshotTalkbackBuses (buses);
    EXPECT_LE (buses.size(), peer_limits::kMaxTalkbackBuses + 1);
    EXPECT_TRUE (rig.engine->GetBus (0)->receiveRing.IsEmpty());
    // Garbage of every length never ends the receiver.
    juce::Random random (17);
    for (int i = 0; i < 2000; ++i)
    {
        std::vector<uint8_t> bytes (static_cast<size_t> (random.nextInt (600)));
        for (auto& b : bytes)
            b = static_cast<uint8_t> (random.nextInt (256));
        if (bytes.size() > 4)
        {
            bytes[0] = 1;
            bytes[1] = 24;
            bytes[2] = static_cast<uint8_t> (1 + random.nextInt (8));
            bytes[3] = static_cast<uint8_t> (1 + random.nextInt (2));
        }
        rig.engine->OnData (bytes);
    }
    // Real Opus frames for more channels than the decoder's, at random lengths: refused, never decoded.
    CMyOpus encoder;
    encoder.InitEncoder (48000, 6, 4, 1, 3, 7, 5, false, true);
    std::vector<float> pcm (960 * 6, 0.25f);
    std::vector<uint8_t> frame (8000);
    const int size = encoder.Encode (pcm.data(), 960, frame.data(), static_cast<int> (frame.size()));
    ASSERT_GT (size, 0);
    const auto refusedBefore = rig.engine->refusedPacketCount.load();
    for (int i = 0; i < 50; ++i)
    {
        const std::vector<uint8_t> cut (frame.begin(), frame.begin() + 1 + random.nextInt (size));
        rig.engine->OnData (MakePacket (EStreamType::opus512, ESourceType::main, 6, 48000, cut));
    }
    EXPECT_EQ (rig.engine->refusedPacketCount.load(), refusedBefore + 50);
    EXPECT_TRUE (rig.engine->GetBus (0)->receiveRing.IsEmpty());
}

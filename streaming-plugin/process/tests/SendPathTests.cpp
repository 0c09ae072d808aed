#include "EngineTestSupport.h"

#include "CStreamPacket.h"

#include <testkit/Wait.h>

#include <gtest/gtest.h>

#include <cstring>

#include <opus/opus.h>

namespace
{
CStreamPacket Parse (std::vector<uint8_t> bytes)
{
    CStreamPacket p;
    EXPECT_TRUE (p.Apply (bytes));
    return p;
}

struct SendRig : EngineRig
{
    SendRig (EStreamType type, int block, int mainChannels = 2, int side = 0)
    {
        engine->wanted.streamType = type;
        Prepare (48000, block, mainChannels, side);
        transport = Open (EConnectionRole::owner);
    }
    std::shared_ptr<RecordingTransport> transport;
};
} // namespace

TEST (SendPath, OpusFramingAgainstHostBlockSizes)
{
    struct Case { int block; std::vector<size_t> packetsPerBlock; std::vector<size_t> remainder; };
    const Case cases[] = {
        { 256, { 0, 0, 0, 1, 0, 0, 0, 1 }, { 256, 512, 768, 64, 320, 576, 832, 128 } },
        // 64 samples pile up per block until the fifteenth block sends two frames.
        { 1024, { 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2 },
          { 64, 128, 192, 256, 320, 384, 448, 512, 576, 640, 704, 768, 832, 896, 0 } },
        { 480, { 0, 1, 0, 1 }, { 480, 0, 480, 0 } },
        { 960, { 1, 1 }, { 0, 0 } },
    };
    for (const auto& c : cases)
    {
        SendRig rig (EStreamType::opus512, c.block);
        ASSERT_NE (rig.transport, nullptr);
        auto block = ConstantBlock (2, c.block, 0.25f);
        size_t sent = 0;
        for (size_t i = 0; i < c.packetsPerBlock.size(); ++i)
        {
            rig.engine->ProcessAndSend (block, ESourceType::main);
            const auto now = rig.transport->Binaries().size();
            EXPECT_EQ (now - sent, c.packetsPerBlock[i]) << "block " << c.block << " call " << i;
            EXPECT_EQ (rig.engine->GetBus (0)->sendRing.GetAvailable(), c.remainder[i]) << "block " << c.block << " call " << i;
            sent = now;
        }
        for (auto& bytes : rig.transport->Binaries())
            EXPECT_LE (bytes.size(), 24u + 1280u + 2u * 2u);
    }
}

TEST (SendPath, OpusPacketsCarryOneTwentyMillisecondFrame)
{
    for (auto [type, rate] : { std::pair<EStreamType, int> { EStreamType::opus512, 512000 },
                               { EStreamType::opus256, 256000 }, { EStreamType::opus128, 128000 } })
    {
        SendRig rig (type, 960);
        rig.engine->ProcessAndSend (ConstantBlock (2, 960, 0.25f), ESourceType::main);
        auto bins = rig.transport->Binaries();
        ASSERT_EQ (bins.size(), 1u) << rate;
        auto p = Parse (bins[0]);
        EXPECT_EQ (p.GetStreamType(), type);
        ASSERT_GT (p.GetPayloadSize(), 0u);
        EXPECT_EQ (opus_packet_get_samples_per_frame (p.GetPayloadData(), 48000), 960) << rate;
        // Room for the rate's share of 20 ms and the length bytes, never more.
        EXPECT_LE (p.GetPayloadSize(), static_cast<size_t> (rate / 8 / 50 + 2 * 2)) << rate;
        EXPECT_EQ (rig.engine->GetBus (0)->opus.GetEncoderSettings().expertFrameDuration, 5004);
    }
}

TEST (SendPath, HeaderFieldsAndFlags)
{
    SendRig rig (EStreamType::pcm32, 64);
    rig.engine->hostPosition = 123456789012LL;
    rig.engine->hostPlaying = true;
    rig.engine->hostRecording = true;
    rig.engine->ProcessAndSend (ConstantBlock (2, 64, 0.5f), ESourceType::main);
    auto bins = rig.transport->Binaries();
    ASSERT_EQ (bins.size(), 1u);
    auto p = Parse (bins[0]);
    EXPECT_EQ (p.GetVersion(), 1);
    EXPECT_EQ (p.GetPayloadOffset(), 24u);
    EXPECT_EQ (p.GetStreamType(), EStreamType::pcm32);
    EXPECT_EQ (p.GetSource(), 1);
    EXPECT_EQ (p.GetChannels(), 2);
    EXPECT_EQ (p.GetFlags(), kFlagHostPlaying | kFlagHostRecording);
    EXPECT_EQ (p.GetPosition(), 123456789012LL);
    EXPECT_EQ (p.GetSampleRate(), 48000u);
    EXPECT_EQ (p.GetBusId(), 0u);
    EXPECT_EQ (p.GetPayloadSize(), 2u * 64u * 4u);
    float first;
    std::memcpy (&first, p.GetPayloadData(), 4);
    EXPECT_EQ (first, 0.5f);
}

TEST (SendPath, MuteStillSendsSilenceWithTheMutedFlag)
{
    for (auto type : { EStreamType::pcm32, EStreamType::pcm16, EStreamType::opus128 })
    {
        SendRig rig (type, 960);
        rig.engine->muteStream = true;
        rig.engine->ProcessAndSend (ConstantBlock (2, 960, 0.9f), ESourceType::main);
        auto bins = rig.transport->Binaries();
        ASSERT_EQ (bins.size(), 1u) << static_cast<int> (type);
        auto p = Parse (bins[0]);
        EXPECT_TRUE (p.GetFlags() & kFlagSenderMuted);
        if (type != EStreamType::opus128)
        {
            for (size_t i = 0; i < p.GetPayloadSize(); ++i)
                ASSERT_EQ (p.GetPayloadData()[i], 0);
        }
    }
}

TEST (SendPath, PcmConversions)
{
    SendRig rig16 (EStreamType::pcm16, 4, 1);
    juce::AudioBuffer<float> b (1, 4);
    const float v16[] = { 1.0f, -1.0f, 2.0f, 0.0f };
    b.copyFrom (0, 0, v16, 4);
    rig16.engine->ProcessAndSend (b, ESourceType::main);
    auto p16 = Parse (rig16.transport->Binaries().at (0));
    int16_t s16[4];
    std::memcpy (s16, p16.GetPayloadData(), 8);
    EXPECT_EQ (s16[0], 32767);
    EXPECT_EQ (s16[1], -32767);
    EXPECT_EQ (s16[2], 32767);
    EXPECT_EQ (s16[3], 0);

    SendRig rig24 (EStreamType::pcm24, 4, 1);
    const float v24[] = { 0.5f, -1.0f, 0.0f, 1.0f };
    b.copyFrom (0, 0, v24, 4);
    rig24.engine->ProcessAndSend (b, ESourceType::main);
    auto p24 = Parse (rig24.transport->Binaries().at (0));
    const uint8_t* d = p24.GetPayloadData();
    EXPECT_EQ (d[0] | (d[1] << 8) | (d[2] << 16), 4194304);
    EXPECT_EQ (p24.GetPayloadSize(), 12u);
}

TEST (SendPath, TypesWithoutAudioSendNothing)
{
    for (auto type : { EStreamType::integrity, EStreamType::speed, EStreamType::none })
    {
        SendRig rig (type, 256);
        for (int i = 0; i < 4; ++i)
            rig.engine->ProcessAndSend (ConstantBlock (2, 256, 0.1f), ESourceType::main);
        EXPECT_TRUE (rig.transport->Binaries().empty()) << static_cast<int> (type);
    }
}

TEST (SendPath, TalkbackUsesTheSideChainAndItsOwnEncoder)
{
    SendRig rig (EStreamType::pcm32, 960, 2, 1);
    rig.engine->wanted.talkbackStreamType = EStreamType::opus128;
    rig.engine->muteGainTalkbackSend = 0.5f;
    rig.engine->ProcessAndSend (ConstantBlock (3, 960, 0.2f, 0.1f), ESourceType::talkback);
    rig.engine->ProcessAndSend (ConstantBlock (3, 960, 0.2f, 0.1f), ESourceType::main);
    auto bins = rig.transport->Binaries();
    ASSERT_EQ (bins.size(), 2u);
    auto talk = Parse (bins[0]);
    EXPECT_EQ (talk.GetSource(), 2);
    EXPECT_EQ (talk.GetStreamType(), EStreamType::opus128);
    EXPECT_EQ (talk.GetChannels(), 1);
    EXPECT_EQ (Parse (bins[1]).GetStreamType(), EStreamType::pcm32);
    EXPECT_NE (rig.engine->GetBus (1)->opus.GetEncoder(), rig.engine->GetBus (0)->opus.GetEncoder());
}

TEST (SendPath, WithoutTransportPacketsAreDroppedAfterEncoding)
{
    EngineRig rig;
    rig.Prepare (48000, 960, 2, 0);
    rig.engine->ProcessAndSend (ConstantBlock (2, 960, 0.3f), ESourceType::main);
    EXPECT_EQ (rig.engine->GetBus (0)->sendRing.GetAvailable(), 0u); // framed and consumed
}

TEST (SendPath, TransportErrorsLoseOnePacketOnly)
{
    SendRig rig (EStreamType::pcm32, 64);
    rig.transport->throwOnBinary = true;
    rig.engine->ProcessAndSend (ConstantBlock (2, 64, 0.1f), ESourceType::main);
    rig.transport->throwOnBinary = false;
    rig.engine->ProcessAndSend (ConstantBlock (2, 64, 0.1f), ESourceType::main);
    EXPECT_EQ (rig.transport->Binaries().size(), 1u);
}

TEST (SendPath, BlockWithoutTheConfiguredChannelsSendsNothing)
{
    SendRig rig (EStreamType::pcm32, 64, 2, 2);
    rig.engine->ProcessAndSend (ConstantBlock (3, 64, 0.1f), ESourceType::talkback);
    EXPECT_TRUE (rig.transport->Binaries().empty());
}

/*
 * Checks the way from ProcessAndSend to the packets on the transport: framing, header values,
 * sample formats, Opus coding and the send worker in between. SendRig covers the simple cases: it
 * opens an owner connection, the test hands in blocks and reads the recorded packets back. For
 * whole streams RenderRoad renders a known tone in blocks of random length and notes what each
 * block carried, and CheckPcmRoad or CheckOpusRoad compares the packets with those notes.
 * GatedTransport holds the worker up, to show that the calling thread does not wait for it. PCM
 * gives one packet per block, while Opus collects 960 samples per packet, so the two are checked
 * by different rules.
 */
#include "EngineTestSupport.h"

#include "CStreamPacket.h"

#include "PcmConversion.h"

#include <testkit/Wait.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <future>
#include <random>
#include <thread>

#include <opus/opus.h>
#include <opus/opus_multistream.h>

namespace
{
// Works on its own copy, so Apply does not touch the caller's bytes. A failed parse is reported
// but the packet is still returned, and the checks that follow then fail as well.
CStreamPacket Parse (std::vector<uint8_t> bytes)
{
    CStreamPacket p;
    EXPECT_TRUE (p.Apply (bytes));
    return p;
}

struct SendRig : EngineRig
{
    // The stream type is set before Prepare and the connection is opened last, so the first block
    // already meets a complete send side.
    SendRig (EStreamType type, int block, int mainChannels = 2, int side = 0)
    {
        engine->wanted.streamType = type;
        Prepare (48000, block, mainChannels, side);
        transport = Open (EConnectionRole::owner);
    }
    std::shared_ptr<RecordingTransport> transport;
};
} // namespace

// Samples that do not fill a frame wait for the next block. With 256 per block the fourth call
// reaches 1024, sends 960 and keeps 64; the eighth reaches 64 + 1024 = 1088 and keeps 128.
TEST (SendPath, OpusFramingAgainstHostBlockSizes)
{
    // Both lists are indexed by the call: the packets that this call adds, and the samples still
    // waiting after it.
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
            // The transport keeps every packet, so the number for this call is the difference from
            // the total before it.
            const auto now = rig.transport->Binaries().size();
            EXPECT_EQ (now - sent, c.packetsPerBlock[i]) << "block " << c.block << " call " << i;
            EXPECT_EQ (rig.engine->GetPendingSendSamples (ESourceType::main), c.remainder[i]) << "block " << c.block << " call " << i;
            sent = now;
        }
        // The limit is the 24-byte header, 1280 bytes for 20 ms at 512 kbit/s (512000 / 8 / 50)
        // and two length bytes for each of the two channels.
        for (auto& bytes : rig.transport->Binaries())
            EXPECT_LE (bytes.size(), 24u + 1280u + 2u * 2u);
    }
}

TEST (SendPath, OpusPacketsCarryOneTwentyMillisecondFrame)
{
    // The byte share of a frame follows the rate: 1280, 640 and 320 bytes for 20 ms, plus 4 length
    // bytes in the limit below.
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
        // Opus stores the frame duration in the first payload byte. At 48 kHz 960 samples are 20
        // ms.
        EXPECT_EQ (opus_packet_get_samples_per_frame (p.GetPayloadData(), 48000), 960) << rate;
        // Room for the rate's share of 20 ms and the length bytes, never more.
        EXPECT_LE (p.GetPayloadSize(), static_cast<size_t> (rate / 8 / 50 + 2 * 2)) << rate;
        // This is the value of OPUS_FRAMESIZE_20_MS, so the encoder is fixed to that duration and
        // does not choose one itself.
        EXPECT_EQ (rig.engine->GetBus (0)->opus.GetEncoderSettings().expertFrameDuration, 5004);
    }
}

TEST (SendPath, HeaderFieldsAndFlags)
{
    SendRig rig (EStreamType::pcm32, 64);
    // The position needs more than 32 bits, so a field or a conversion that cuts it down would
    // give another number.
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
    // Compared as a whole value, so the muted flag must be absent too.
    EXPECT_EQ (p.GetFlags(), kFlagHostPlaying | kFlagHostRecording);
    EXPECT_EQ (p.GetPosition(), 123456789012LL);
    EXPECT_EQ (p.GetSampleRate(), 48000u);
    EXPECT_EQ (p.GetBusId(), 0u);
    EXPECT_EQ (p.GetPayloadSize(), 2u * 64u * 4u);
    float first;
    // Copied out because the payload is a byte array with no promise of float alignment.
    std::memcpy (&first, p.GetPayloadData(), 4);
    EXPECT_EQ (first, 0.5f);
}

// Muting replaces the samples and sets a flag, but the packets keep coming, so the receiver can
// tell a muted sender from a lost one.
TEST (SendPath, MuteStillSendsSilenceWithTheMutedFlag)
{
    for (auto type : { EStreamType::pcm32, EStreamType::pcm16, EStreamType::opus128 })
    {
        // A block of 960 samples fills one Opus frame, so a single call gives one packet for all
        // three types.
        SendRig rig (type, 960);
        rig.engine->muteStream = true;
        rig.engine->ProcessAndSend (ConstantBlock (2, 960, 0.9f), ESourceType::main);
        auto bins = rig.transport->Binaries();
        ASSERT_EQ (bins.size(), 1u) << static_cast<int> (type);
        auto p = Parse (bins[0]);
        EXPECT_TRUE (p.GetFlags() & kFlagSenderMuted);
        // In PCM silence is all zero bytes. Encoded silence is not, so for Opus only the flag is
        // checked.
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
    // The scale is 32767 on both sides, so -1.0 becomes -32767, and 2.0 is held at the top value
    // instead of wrapping round to a negative one.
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
    // The three bytes are stored lowest first, and 0.5 becomes 4194304, half of 2^23. No sign is
    // extended here, so this way of reading suits positive samples only.
    EXPECT_EQ (d[0] | (d[1] << 8) | (d[2] << 16), 4194304);
    EXPECT_EQ (p24.GetPayloadSize(), 12u);
}

// Four blocks of 256 are 1024 samples, enough for a whole Opus frame, so a type that was wrongly
// treated as Opus would show up as well.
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
    // SendRig has already prepared the engine here, and the first talkback block is still expected
    // to follow this type.
    rig.engine->wanted.talkbackStreamType = EStreamType::opus128;
    rig.engine->muteGainTalkbackSend = 0.5f;
    // The talkback takes the one channel behind the two main channels. The 960 samples fill its
    // Opus frame, so this call and the next give one packet each.
    rig.engine->ProcessAndSend (ConstantBlock (3, 960, 0.2f, 0.1f), ESourceType::talkback);
    rig.engine->ProcessAndSend (ConstantBlock (3, 960, 0.2f, 0.1f), ESourceType::main);
    auto bins = rig.transport->Binaries();
    ASSERT_EQ (bins.size(), 2u);
    // Each source keeps its own order; between the two the worker may send either first.
    if (Parse (bins[0]).GetSource() != 2)
        std::swap (bins[0], bins[1]);
    auto talk = Parse (bins[0]);
    EXPECT_EQ (talk.GetSource(), 2);
    EXPECT_EQ (talk.GetStreamType(), EStreamType::opus128);
    EXPECT_EQ (talk.GetChannels(), 1);
    EXPECT_EQ (Parse (bins[1]).GetSource(), 1);
    EXPECT_EQ (Parse (bins[1]).GetStreamType(), EStreamType::pcm32);
    // Opus encoders carry state from frame to frame, so one encoder shared by both sources would
    // mix their signals.
    EXPECT_NE (rig.engine->GetBus (1)->opus.GetEncoder(), rig.engine->GetBus (0)->opus.GetEncoder());
}

// Without a connection the blocks are still framed and encoded; only the finished packet is thrown
// away. Nothing piles up that could go out late once a connection exists.
TEST (SendPath, WithoutTransportPacketsAreDroppedAfterEncoding)
{
    EngineRig rig;
    rig.Prepare (48000, 960, 2, 0);
    rig.engine->ProcessAndSend (ConstantBlock (2, 960, 0.3f), ESourceType::main);
    // Encoding happens on the send worker, so it has to finish before the encoder is looked at.
    rig.engine->WaitForSend();
    EXPECT_EQ (rig.engine->GetPendingSendSamples (ESourceType::main), 0u); // framed and consumed
    EXPECT_NE (rig.engine->GetBus (0)->opus.GetEncoder(), nullptr);
}

TEST (SendPath, TransportErrorsLoseOnePacketOnly)
{
    SendRig rig (EStreamType::pcm32, 64);
    rig.transport->throwOnBinary = true;
    rig.engine->ProcessAndSend (ConstantBlock (2, 64, 0.1f), ESourceType::main);
    // The flag may change only after the worker has tried the first packet. Otherwise that packet
    // could still go out after the reset, and two would be recorded.
    rig.engine->WaitForSend();
    rig.transport->throwOnBinary = false;
    rig.engine->ProcessAndSend (ConstantBlock (2, 64, 0.1f), ESourceType::main);
    EXPECT_EQ (rig.transport->Binaries().size(), 1u);
}

// Two main and two side-chain channels are configured, but the block has three in all. The
// talkback is then left out as a whole instead of being sent with one channel.
TEST (SendPath, BlockWithoutTheConfiguredChannelsSendsNothing)
{
    SendRig rig (EStreamType::pcm32, 64, 2, 2);
    rig.engine->ProcessAndSend (ConstantBlock (3, 64, 0.1f), ESourceType::talkback);
    EXPECT_TRUE (rig.transport->Binaries().empty());
}

namespace
{
// Samples per channel in one 20 ms packet at 48 kHz.
constexpr int kOpusFrame = 960;

// Three partials per channel, a different set on each channel: a lag of one sample anywhere
// changes the waveform well above the codec's noise.
float ComputeTone (int channel, int64_t i)
{
    const double t = static_cast<double> (i) / 48000.0;
    double v = 0.0;
    // Channel 1 gets every frequency times 1.17, so 1170, 2691 and 4329 Hz, and swapped channels
    // would not match. Three partials of 0.2 stay within 0.6, so no format has to clip.
    for (double f : { 1000.0, 2300.0, 3700.0 })
        v += 0.2 * std::sin (2.0 * juce::MathConstants<double>::pi * f * (1.0 + 0.17 * channel) * t);
    return static_cast<float> (v);
}

// The tone of two channels, worked out once; index i may be negative down to -kToneLead.
constexpr int64_t kToneLead = 2048, kToneLength = 80000;
// The table is built on the first call and then shared. Its range is -2048 up to 79999, and at()
// throws for an index outside it; the longest stream here has 72000 samples.
float Tone (int channel, int64_t i)
{
    static const auto table = [] {
        std::vector<std::vector<float>> t (2);
        for (int c = 0; c < 2; ++c)
            for (int64_t k = -kToneLead; k < kToneLength; ++k)
                t[static_cast<size_t> (c)].push_back (ComputeTone (c, k));
        return t;
    }();
    return table.at (static_cast<size_t> (channel)).at (static_cast<size_t> (i + kToneLead));
}

// One rendered block as the engine saw it at the moment of the call.
struct RenderedBlock
{
    int64_t start = 0;   // first sample of the block in the stream
    int length = 0;
    int64_t position = 0;
    // The flags that the packet of this block must carry, the muted flag included.
    uint8_t flags = 0;
    bool muted = false;
};

struct RoadCase
{
    EStreamType type;
    ESourceType source;
    int prepared;         // announced maximum block size
    int lo, hi;           // render lengths, seeded random within [lo, hi]
    // The Opus cases use multiples of 960, such as 24000 = 25 × 960, so no samples are left
    // waiting at the end.
    int64_t total;        // samples to render
    bool wholeRender = false; // through the owner's render path rather than ProcessAndSend alone
};

std::string Describe (const RoadCase& c)
{
    return std::string (StreamTypeName (c.type)) + (c.source == ESourceType::main ? " main " : " talkback ")
         + std::to_string (c.prepared) + "/" + std::to_string (c.lo) + ".." + std::to_string (c.hi)
         + (c.wholeRender ? " render" : "");
}

// Renders `c.total` samples of the tone in blocks of seeded random length; every block has its
// own position, flags and (for PCM) mute. The engine's play-head values are scrambled after the
// last call, so a packet built later from them shows up.
std::vector<RenderedBlock> RenderRoad (CTaviskProcess& engine, const RoadCase& c, int mainChannels, int sideChannels)
{
    const bool main = c.source == ESourceType::main;
    const int sent = main ? mainChannels : sideChannels;
    const int first = main ? 0 : mainChannels;
    const bool pcm = ! IsOpusStreamType (c.type);
    // The seed comes from the limits of the length, so a case gets the same block lengths in every
    // run and a failure can be repeated.
    std::mt19937 random (static_cast<unsigned> (c.lo * 7919 + c.hi));
    std::uniform_int_distribution<int> length (c.lo, c.hi);
    juce::AudioBuffer<float> block (mainChannels + sideChannels, c.prepared);
    CRenderPath render;
    render.Prepare (c.prepared);
    const CRenderPath::Layout layout { mainChannels, mainChannels + sideChannels, mainChannels };
    // An owner with one client and a working transport, which is what the render path needs before
    // it sends main audio.
    const CRenderPath::SessionView owner { kSessionConnected, EConnectionRole::owner, 1, true };
    std::vector<RenderedBlock> blocks;
    int64_t start = 0;
    for (int k = 0; start < c.total; ++k)
    {
        RenderedBlock b;
        b.start = start;
        // The last block is cut short so that the stream ends exactly at the total.
        b.length = static_cast<int> (std::min<int64_t> (length (random), c.total - start));
        // The position moves three times as fast as the stream: a block starting at sample 7 gets
        // 5000021. A position worked out by counting samples from the first block would not match.
        b.position = 5000000 + start * 3;
        // The periods 3, 4 and 5 make the flags change from block to block: block 0 is stopped,
        // block 1 plays and records, block 2 plays and may be muted. Flags taken from a
        // neighbouring block are then noticed.
        const bool playing = k % 3 != 0, recording = k % 4 == 1;
        // Opus stays unmuted because a frame can span several blocks, and a silent stretch would
        // break the tone that CheckOpusRoad follows.
        b.muted = pcm && main && k % 5 == 2;
        b.flags = static_cast<uint8_t> ((playing ? kFlagHostPlaying : 0) | (recording ? kFlagHostRecording : 0)
                                        | (b.muted ? kFlagSenderMuted : 0));
        // The last argument keeps the memory allocated for the announced size, so changing the
        // length of each block needs no new allocation.
        block.setSize (mainChannels + sideChannels, b.length, false, false, true);
        block.clear();
        // Only the channels of the tested source hold the tone. The others are silent, so audio
        // taken from the wrong ones decodes as zeros.
        for (int ch = 0; ch < sent; ++ch)
            for (int i = 0; i < b.length; ++i)
                block.setSample (first + ch, i, Tone (ch, start + i));
        engine.muteStream = b.muted;
        if (c.wholeRender)
        {
            render.Render (engine, block, layout, { true, b.position, playing, recording }, owner);
        }
        else
        {
            // ProcessAndSend takes no play head, so the values are put where Render would store
            // them.
            engine.hostPosition = b.position;
            engine.hostPlaying = playing;
            engine.hostRecording = recording;
            engine.ProcessAndSend (block, c.source);
        }
        blocks.push_back (b);
        start += b.length;
    }
    engine.hostPosition = -1;
    engine.hostPlaying = false;
    engine.hostRecording = false;
    engine.muteStream = false;
    return blocks;
}

// The block that holds stream sample `i`.
const RenderedBlock& BlockOf (const std::vector<RenderedBlock>& blocks, int64_t i)
{
    // Finds the first block that starts after i; the one before it holds i. With starts 0, 7 and
    // 12, sample 7 gives the block at 7. The list must not be empty and i must not be negative, or
    // the step back would leave the list.
    auto it = std::upper_bound (blocks.begin(), blocks.end(), i, [] (int64_t v, const RenderedBlock& b) { return v < b.start; });
    return *(it - 1);
}

// PCM: one packet per block, each carrying exactly its block's samples and header values.
void CheckPcmRoad (const RoadCase& c, const std::vector<std::vector<uint8_t>>& bins,
                   const std::vector<RenderedBlock>& blocks, int channels)
{
    // A failed assertion leaves only this helper, so the calling test goes on with its next case.
    ASSERT_EQ (bins.size(), blocks.size()) << Describe (c);
    const size_t width = c.type == EStreamType::pcm16 ? 2 : c.type == EStreamType::pcm24 ? 3 : 4;
    // Rounding may cost up to 1.5 steps of the integer format. 32-bit samples are floats and must
    // come back exactly.
    const float tolerance = c.type == EStreamType::pcm16 ? 1.5f / 32768.0f : c.type == EStreamType::pcm24 ? 1.5f / 8388607.0f : 0.0f;
    std::vector<float> decoded;
    for (size_t k = 0; k < blocks.size(); ++k)
    {
        CStreamPacket p;
        auto bytes = bins[k];
        ASSERT_TRUE (p.Apply (bytes) && p.IsValid()) << Describe (c) << " packet " << k;
        const auto& b = blocks[k];
        ASSERT_EQ (p.GetStreamType(), c.type);
        ASSERT_EQ (p.GetSource(), static_cast<int> (c.source));
        ASSERT_EQ (p.GetChannels(), channels);
        ASSERT_EQ (p.GetPosition(), b.position) << Describe (c) << " packet " << k;
        ASSERT_EQ (p.GetFlags(), b.flags) << Describe (c) << " packet " << k;
        ASSERT_EQ (p.GetPayloadSize(), static_cast<size_t> (channels * b.length) * width) << Describe (c) << " packet " << k;
        decoded.resize (static_cast<size_t> (b.length));
        for (int ch = 0; ch < channels; ++ch)
        {
            // The payload is planar: all samples of channel 0, then all of channel 1. For a 24-bit
            // block of 5 samples channel 1 starts at byte 15.
            const uint8_t* in = p.GetPayloadData() + static_cast<size_t> (ch * b.length) * width;
            if (width == 2)
                pcm::ReadPcm16 (in, decoded.size(), decoded.data());
            else if (width == 3)
                pcm::ReadPcm24 (in, decoded.size(), decoded.data());
            else
                pcm::ReadPcm32 (in, decoded.size(), decoded.data());
            for (int i = 0; i < b.length; ++i)
            {
                // 16-bit samples come back slightly low, by 32767 / 32768, because writing and
                // reading use different scales. The expected tone is lowered by the same factor.
                const float want = b.muted ? 0.0f : Tone (ch, b.start + i) * (width == 2 ? 32767.0f / 32768.0f : 1.0f);
                ASSERT_NEAR (decoded[static_cast<size_t> (i)], want, tolerance)
                    << Describe (c) << " packet " << k << " channel " << ch << " sample " << i;
            }
        }
    }
}

// Squared difference of `decoded` against the tone `lag` samples earlier, over [from, to).
double LagError (const std::vector<float>& decoded, int channel, int64_t from, int64_t to, int lag)
{
    double e = 0.0;
    for (int64_t i = from; i < to; ++i)
    {
        const double d = decoded[static_cast<size_t> (i)] - Tone (channel, i - lag);
        e += d * d;
    }
    return e;
}

// Opus: one packet per whole frame of the stream, each headed by the block that completed the
// frame; decoded, the stream follows the tone at one fixed codec delay from start to end.
void CheckOpusRoad (const RoadCase& c, const std::vector<std::vector<uint8_t>>& bins,
                    const std::vector<RenderedBlock>& blocks, int channels)
{
    ASSERT_EQ (static_cast<int64_t> (bins.size()), c.total / kOpusFrame) << Describe (c);
    // Every channel is a mono stream of its own with no coupled pairs, and output channel n is
    // stream n. The decoder has to be set up this way to match the encoder.
    std::vector<unsigned char> mapping (static_cast<size_t> (channels));
    for (int ch = 0; ch < channels; ++ch)
        mapping[static_cast<size_t> (ch)] = static_cast<unsigned char> (ch);
    int error = 0;
    // One decoder serves the whole stream, since each Opus frame builds on the state left by the
    // one before.
    auto* decoder = opus_multistream_decoder_create (48000, channels, channels, 0, mapping.data(), &error);
    ASSERT_NE (decoder, nullptr);
    std::vector<std::vector<float>> decoded (static_cast<size_t> (channels));
    std::vector<float> frame (static_cast<size_t> (kOpusFrame * channels));
    for (size_t f = 0; f < bins.size(); ++f)
    {
        CStreamPacket p;
        auto bytes = bins[f];
        ASSERT_TRUE (p.Apply (bytes) && p.IsValid()) << Describe (c) << " packet " << f;
        // Frame f is complete with sample (f + 1) × 960 - 1, so the first one ends at 959. The
        // block holding that sample completed the frame, and its position and flags belong in the
        // header.
        const auto& b = BlockOf (blocks, static_cast<int64_t> (f + 1) * kOpusFrame - 1);
        ASSERT_EQ (p.GetPosition(), b.position) << Describe (c) << " packet " << f;
        ASSERT_EQ (p.GetFlags(), b.flags) << Describe (c) << " packet " << f;
        ASSERT_EQ (p.GetChannels(), channels);
        const int n = opus_multistream_decode_float (decoder, p.GetPayloadData(), static_cast<opus_int32> (p.GetPayloadSize()),
                                                     frame.data(), kOpusFrame, 0);
        ASSERT_EQ (n, kOpusFrame) << Describe (c) << " packet " << f;
        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < n; ++i)
                decoded[static_cast<size_t> (ch)].push_back (frame[static_cast<size_t> (i * channels + ch)]);
    }
    opus_multistream_decoder_destroy (decoder);

    const auto length = static_cast<int64_t> (decoded[0].size());
    for (int ch = 0; ch < channels; ++ch)
    {
        const auto& d = decoded[static_cast<size_t> (ch)];
        int delay = 0;
        double best = 1e30;
        // The codec delay is measured instead of assumed. The search uses frames 2 to 5, after the
        // codec has settled, so the stream must be at least six frames long.
        for (int lag = 0; lag < 1200; ++lag)
            if (const double e = LagError (d, ch, 2 * kOpusFrame, 6 * kOpusFrame, lag); e < best)
                best = e, delay = lag;
        // Every window keeps that delay: a lost or repeated sample would move it for good.
        for (int64_t from = 2 * kOpusFrame; from + kOpusFrame <= length; from += kOpusFrame)
        {
            const double atDelay = LagError (d, ch, from, from + kOpusFrame, delay);
            double signal = 0.0;
            for (int64_t i = from; i < from + kOpusFrame; ++i)
                signal += static_cast<double> (Tone (ch, i - delay)) * Tone (ch, i - delay);
            // The codec's error must stay below a tenth of the tone's energy in the same window.
            ASSERT_LT (atDelay, signal * 0.1) << Describe (c) << " channel " << ch << " window at " << from;
            // The measured delay must also fit better than its neighbours up to three samples
            // away, so even a shift by one sample in the middle of the stream is found.
            for (int shift : { -3, -2, -1, 1, 2, 3 })
                ASSERT_LT (atDelay, LagError (d, ch, from, from + kOpusFrame, delay + shift))
                    << Describe (c) << " channel " << ch << " window at " << from << " shift " << shift;
        }
    }
}
} // namespace

// Hosts split blocks at automation points and loop ends and render far less than they announce:
// whatever the render lengths, every sample reaches the wire once, in order, under the header
// of its own block.
TEST (SendPath, AnyRenderLengthReachesTheWireWhole)
{
    // Two kinds of host: one that renders 1 to 7 samples although it announced 512, so that a
    // frame is made of many blocks, and one that renders up to 2048, so that one block can
    // complete two frames.
    std::vector<RoadCase> cases;
    for (auto type : { EStreamType::pcm32, EStreamType::pcm16, EStreamType::pcm24, EStreamType::opus512,
                       EStreamType::opus256, EStreamType::opus128 })
    {
        cases.push_back ({ type, ESourceType::main, 512, 1, 7, 24000 });
        cases.push_back ({ type, ESourceType::main, 2048, 1, 2048, 72000 });
    }
    cases.push_back ({ EStreamType::opus128, ESourceType::talkback, 512, 1, 7, 24000 });
    cases.push_back ({ EStreamType::pcm16, ESourceType::talkback, 2048, 1, 2048, 48000 });
    // The last two cases go through Render, which stores the play head itself, and must give the
    // same packets as calling ProcessAndSend directly.
    cases.push_back ({ EStreamType::pcm24, ESourceType::main, 2048, 1, 2048, 48000, true });
    cases.push_back ({ EStreamType::opus512, ESourceType::main, 512, 1, 7, 24000, true });

    for (const auto& c : cases)
    {
        constexpr int kMain = 2, kSide = 1;
        EngineRig rig (kMain);
        rig.engine->wanted.streamType = c.source == ESourceType::main ? c.type : EStreamType::pcm32;
        rig.engine->wanted.talkbackStreamType = c.source == ESourceType::talkback ? c.type : EStreamType::opus128;
        rig.Prepare (48000, c.prepared, kMain, kSide);
        auto transport = rig.Open (EConnectionRole::owner);
        ASSERT_NE (transport, nullptr);
        // Rendered as fast as the test can, as an offline bounce renders.
        rig.engine->offlineRender = true;
        const auto blocks = RenderRoad (*rig.engine, c, kMain, kSide);
        const size_t expected = IsOpusStreamType (c.type) ? static_cast<size_t> (c.total / kOpusFrame) : blocks.size();
        // The result is not checked here: if packets are missing when the time is up, the count at
        // the start of the helpers reports it.
        testkit::waitUntil ([&] { return transport->Binaries().size() >= expected; }, std::chrono::seconds (10));
        const auto bins = transport->Binaries();
        const int channels = c.source == ESourceType::main ? kMain : kSide;
        if (IsOpusStreamType (c.type))
            CheckOpusRoad (c, bins, blocks, channels);
        else
            CheckPcmRoad (c, bins, blocks, channels);
    }
}

namespace
{
// A transport whose binary sends wait until the test opens the gate, and that notes the thread
// each packet left from.
class GatedTransport : public RecordingTransport
{
public:
    // Notes the calling thread first and then waits. The lock covers the notes only, so it is not
    // held while the gate is closed.
    bool Send (std::vector<uint8_t> bytes) override
    {
        {
            std::lock_guard<std::mutex> l (threadsMutex);
            threads.push_back (std::this_thread::get_id());
            // JUCE returns null for a thread it did not start; such a thread is noted with an
            // empty name, which cannot match the worker's.
            auto* thread = juce::Thread::getCurrentThread();
            names.push_back (thread != nullptr ? thread->getThreadName().toStdString() : std::string());
        }
        // The wait ends after 3 seconds even if the gate stays closed, so a failing test cannot
        // hang.
        gate.wait_for (std::chrono::seconds (3));
        return RecordingTransport::Send (std::move (bytes));
    }
    // Has to be set before the transport is connected, because waiting on a future without a
    // shared state is undefined.
    std::shared_future<void> gate;
    std::mutex threadsMutex;
    std::vector<std::thread::id> threads;
    std::vector<std::string> names;
};
} // namespace

// Encoding and sending never hold up the host's audio callback: a transport that takes its time
// (or a 16-channel encoder) is waited for on the send worker, never on the calling thread.
TEST (SendPath, PacketsLeaveFromTheSendWorkerNotTheAudioThread)
{
    // One format that is only converted and one that is encoded, with 960 samples so that each
    // call makes one packet for both.
    for (auto type : { EStreamType::pcm24, EStreamType::opus128 })
    {
        EngineRig rig;
        rig.engine->wanted.streamType = type;
        rig.Prepare (48000, 960, 2, 0);
        auto transport = std::make_shared<GatedTransport>();
        std::promise<void> open;
        transport->gate = open.get_future().share();
        ASSERT_TRUE (rig.engine->ConnectTransport (transport, "wss://127.0.0.1:1/", EConnectionRole::owner, false));

        const auto begin = std::chrono::steady_clock::now();
        for (int k = 0; k < 3; ++k)
            rig.engine->ProcessAndSend (ConstantBlock (2, 960, 0.25f), ESourceType::main);
        // The gate is still closed here. A send on the calling thread would wait 3 seconds for
        // each packet, far beyond the limit of 500 ms.
        const auto spent = std::chrono::steady_clock::now() - begin;
        open.set_value();
        EXPECT_LT (std::chrono::duration_cast<std::chrono::milliseconds> (spent).count(), 500) << StreamTypeName (type);

        ASSERT_TRUE (testkit::waitUntil ([&] { return transport->Binaries().size() == 3; }, std::chrono::seconds (10)))
            << StreamTypeName (type);
        // The worker writes these lists under the same lock.
        std::lock_guard<std::mutex> l (transport->threadsMutex);
        for (size_t k = 0; k < transport->threads.size(); ++k)
        {
            EXPECT_NE (transport->threads[k], std::this_thread::get_id()) << StreamTypeName (type);
            EXPECT_EQ (transport->names[k], "send") << StreamTypeName (type);
        }
    }
}

// A reconfiguration (with the audio thread held off, as the processor does) and bus rebuilds
// from a changed remote configuration (while rendering) meet a worker that is encoding; the
// send side comes out of it whole, for the type then in force.
TEST (SendPath, ResetAndBusRebuildWhileTheWorkerEncodes)
{
    // Eight main channels make each encoding step longer, so resets and rebuilds are more likely
    // to fall into one.
    constexpr int kMain = 8, kSide = 1;
    EngineRig rig (kMain);
    rig.engine->wanted.streamType = EStreamType::opus512;
    rig.engine->wanted.talkbackStreamType = EStreamType::opus128;
    rig.Prepare (48000, 256, kMain, kSide);
    rig.engine->talkbackSendEnabled = true;
    auto transport = rig.Open (EConnectionRole::owner);
    ASSERT_NE (transport, nullptr);

    std::mutex callbackLock; // the processor's: no render while the engine resets
    std::atomic<bool> stop { false };
    std::thread audio ([&] {
        std::mt19937 random (11);
        std::uniform_int_distribution<int> length (1, 256);
        juce::AudioBuffer<float> block (kMain + kSide, 256);
        for (int64_t start = 0; ! stop; )
        {
            const int n = length (random);
            block.setSize (kMain + kSide, n, false, false, true);
            for (int ch = 0; ch < kMain + kSide; ++ch)
                for (int i = 0; i < n; ++i)
                    block.setSample (ch, i, 0.3f * std::sin (0.05f * static_cast<float> (start + i) + static_cast<float> (ch)));
            // Taken only around the two sends. The block is filled outside, so the resetting
            // thread does not have to wait for that.
            std::lock_guard<std::mutex> l (callbackLock);
            rig.engine->ProcessAndSend (block, ESourceType::main);
            rig.engine->ProcessAndSend (block, ESourceType::talkback);
            start += n;
        }
    });
    std::thread receive ([&] {
        while (! stop)
        {
            // Runs without the callback lock on purpose, so a rebuild can meet both a render and
            // the worker.
            rig.engine->InitMainBus();
            std::this_thread::sleep_for (std::chrono::milliseconds (3));
        }
    });
    const EStreamType types[] = { EStreamType::pcm16, EStreamType::opus128, EStreamType::pcm32, EStreamType::opus256 };
    for (int round = 0; round < 8; ++round)
    {
        // The pause lies outside the lock, so audio is rendered and encoded between two resets.
        std::this_thread::sleep_for (std::chrono::milliseconds (25));
        std::lock_guard<std::mutex> l (callbackLock);
        // Eight rounds go through the four types twice. The last round has index 7 and 7 % 4 = 3,
        // so opus256 stays in force for the checks at the end.
        rig.engine->wanted.streamType = types[round % 4];
        rig.engine->ResetBuffers();
    }
    stop = true;
    // Both threads have to end before the last reset; otherwise their blocks would add to the
    // exact count below.
    audio.join();
    receive.join();

    auto concurrent = transport->Binaries();
    ASSERT_FALSE (concurrent.empty()); // the checks below mean nothing without packets
    for (auto& bytes : concurrent)
    {
        CStreamPacket p;
        ASSERT_TRUE (p.Apply (bytes) && p.IsValid());
        // A packet built partly before and partly after a reset could carry the wrong channel
        // count: 8 for main, 1 for talkback.
        EXPECT_EQ (p.GetChannels(), p.GetSource() == 1 ? kMain : kSide);
    }
    // Afterwards every frame of the type in force (opus256) goes out whole.
    rig.engine->ResetBuffers();
    transport->ClearAll();
    // The reset dropped what was waiting, so 10 × 192 = 1920 samples are exactly two frames.
    // Samples left over from before would change the framing.
    for (int k = 0; k < 10; ++k)
        rig.engine->ProcessAndSend (ConstantBlock (kMain + kSide, 192, 0.2f), ESourceType::main);
    const auto bins = transport->Binaries();
    ASSERT_EQ (bins.size(), 2u);
    for (auto bytes : bins)
    {
        CStreamPacket p;
        ASSERT_TRUE (p.Apply (bytes) && p.IsValid());
        EXPECT_EQ (p.GetStreamType(), EStreamType::opus256);
        EXPECT_EQ (opus_packet_get_samples_per_frame (p.GetPayloadData(), 48000), kOpusFrame);
    }
}

// A real-time render never waits: when the worker is held up (here by a transport that does not
// return) and the queue fills, whole blocks are refused and counted, and what does go out later
// is whole blocks in their order, each under its own header.
TEST (SendPath, AFullQueueRefusesWholeBlocksWithoutWaiting)
{
    EngineRig rig;
    rig.engine->wanted.streamType = EStreamType::pcm32;
    rig.Prepare (48000, 512, 2, 0);
    auto transport = std::make_shared<GatedTransport>();
    std::promise<void> open;
    // The gate stays closed during the whole loop, so the worker is stuck in its first send and
    // the queue can only fill.
    transport->gate = open.get_future().share();
    ASSERT_TRUE (rig.engine->ConnectTransport (transport, "wss://127.0.0.1:1/", EConnectionRole::owner, false));

    constexpr int kBlocks = 200; // 2 s of audio: well beyond the queue
    const auto begin = std::chrono::steady_clock::now();
    for (int k = 0; k < kBlocks; ++k)
    {
        // The block number is stored twice, as the position divided by 512 and as the sample value
        // k / 200, so header and audio can be matched later.
        rig.engine->hostPosition = k * 512;
        rig.engine->ProcessAndSend (ConstantBlock (2, 512, static_cast<float> (k) / kBlocks), ESourceType::main);
    }
    const auto spent = std::chrono::steady_clock::now() - begin;
    open.set_value();
    EXPECT_LT (std::chrono::duration_cast<std::chrono::milliseconds> (spent).count(), 500);
    // No further block is handed in after the loop, so this count is final.
    const auto dropped = rig.engine->droppedSendBlocks.load();
    EXPECT_GT (dropped, 0u);

    // Every block was either sent or counted as refused. A block lost without being counted would
    // make the sum stay below 200.
    ASSERT_TRUE (testkit::waitUntil ([&] { return transport->Binaries().size() + dropped == kBlocks; }, std::chrono::seconds (10)));
    int64_t last = -1;
    for (auto bytes : transport->Binaries())
    {
        CStreamPacket p;
        ASSERT_TRUE (p.Apply (bytes) && p.IsValid());
        ASSERT_EQ (p.GetPayloadSize(), 2u * 512u * 4u);
        const int64_t k = p.GetPosition() / 512;
        // Gaps are allowed, since refused blocks are missing, but no block may be repeated or
        // overtaken by a later one.
        EXPECT_GT (k, last);
        last = k;
        float first, end;
        std::memcpy (&first, p.GetPayloadData(), 4);
        // With planar data the first sample belongs to channel 0 and the last to channel 1. Both
        // must hold this block's value, so a payload put together from two blocks would fail.
        std::memcpy (&end, p.GetPayloadData() + p.GetPayloadSize() - 4, 4);
        EXPECT_EQ (first, static_cast<float> (k) / kBlocks);
        EXPECT_EQ (end, static_cast<float> (k) / kBlocks);
    }
}

/*
 * Tests CMyOpus against libopus itself: the applied settings, the index tables, the channel order
 * and the results of failed calls. The signal tests send a different tone through each channel,
 * encode and decode several 20 ms frames, and then measure which tone dominates the last decoded
 * block. Encoder and decoder are separate objects there, so only the packet bytes connect them.
 */
#include "CMyOpus.h"

#include <opus/opus_multistream.h>

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
// The engine's settings: full band, audio, 20 ms, complexity 10, constant bit rate, DTX on.
void initEngineEncoder (CMyOpus& opus, int channels, int bitrateIndex = kOpusBitrate512k)
{
    opus.InitEncoder (48000, channels, 4, 1, 3, bitrateIndex, 5, false, true);
}

int getCtl (OpusMSEncoder* enc, int request)
{
    // An unlikely start value makes a request that writes nothing fail the caller's comparison
    // too.
    opus_int32 value = -12345;
    EXPECT_EQ (opus_multistream_encoder_ctl (enc, request, &value), OPUS_OK) << request;
    return value;
}

// Interleaved frames: channel c holds a sine of its own frequency, so the order can be checked.
std::vector<float> channelTones (int channels, int frames, int startFrame)
{
    // Channel c carries 300 × (c + 1) Hz, so 960 frames at 48 kHz hold 6 × (c + 1) whole cycles.
    // Whole cycles keep the tones from leaking into each other's measurement.
    std::vector<float> out (static_cast<size_t> (channels * frames));
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            out[static_cast<size_t> (i * channels + c)] =
                0.5f * std::sin (2.0f * 3.14159265f * 300.0f * static_cast<float> (c + 1) * static_cast<float> (startFrame + i) / 48000.0f);
    return out;
}

// Share of decoded channel `c`'s energy at the frequency of tone `tone` (phase-independent,
// so the codec's delay does not matter).
double toneShare (const juce::AudioBuffer<float>& block, int c, int tone)
{
    double re = 0, im = 0, energy = 0;
    const int n = block.getNumSamples();
    for (int i = 0; i < n; ++i)
    {
        const double x = block.getSample (c, i);
        const double w = 2.0 * 3.14159265358979 * 300.0 * (tone + 1) * i / 48000.0;
        re += x * std::cos (w);
        im += x * std::sin (w);
        energy += x * x;
    }
    // The factor 2 makes a pure matching tone score 1. With amplitude 0.5 and 960 samples, re² +
    // im² is 57600 and the energy is 120, so 115200 / 115200 = 1. A silent channel scores 0
    // instead of dividing by zero.
    return energy > 0 ? 2.0 * (re * re + im * im) / (n * energy) : 0.0;
}
} // namespace

TEST (CMyOpus, RecordsWhatItAppliedAndLibopusReportsIt)
{
    CMyOpus opus;
    initEngineEncoder (opus, 2, kOpusBitrate256k);
    ASSERT_NE (opus.GetEncoder(), nullptr);
    EXPECT_EQ (opus.GetEncoderFrameSize(), 960);
    const auto& s = opus.GetEncoderSettings();
    EXPECT_EQ (s.createResult, OPUS_OK);
    EXPECT_EQ (s.application, OPUS_APPLICATION_AUDIO);
    EXPECT_EQ (s.bitrate, 256000);
    EXPECT_EQ (s.bandwidth, OPUS_BANDWIDTH_FULLBAND);
    EXPECT_EQ (s.vbr, 0);
    EXPECT_EQ (s.complexity, 10);
    EXPECT_EQ (s.dtx, 1);
    EXPECT_EQ (s.expertFrameDuration, OPUS_FRAMESIZE_20_MS);
    EXPECT_EQ (s.signal, OPUS_SIGNAL_MUSIC);
    // Each setting has its own result code, so one rejected request is not hidden by the success
    // of the others.
    for (int result : { s.bitrateResult, s.bandwidthResult, s.vbrResult, s.complexityResult, s.dtxResult,
                        s.expertFrameDurationResult, s.signalResult })
        EXPECT_EQ (result, OPUS_OK);

    // Asking libopus directly shows that these values reached the encoder and were not merely
    // recorded in the settings.
    OpusMSEncoder* enc = opus.GetEncoder();
    EXPECT_EQ (getCtl (enc, OPUS_GET_EXPERT_FRAME_DURATION_REQUEST), OPUS_FRAMESIZE_20_MS);
    EXPECT_EQ (getCtl (enc, OPUS_GET_COMPLEXITY_REQUEST), 10);
    EXPECT_EQ (getCtl (enc, OPUS_GET_VBR_REQUEST), 0);
    EXPECT_EQ (getCtl (enc, OPUS_GET_DTX_REQUEST), 1);
    EXPECT_EQ (getCtl (enc, OPUS_GET_SIGNAL_REQUEST), OPUS_SIGNAL_MUSIC);
    EXPECT_EQ (getCtl (enc, OPUS_GET_APPLICATION_REQUEST), OPUS_APPLICATION_AUDIO);
}

TEST (CMyOpus, IndexTables)
{
    struct Case
    {
        int applicationIndex, durationIndex, expectedApplication, expectedFrame;
    };
    // Frame sizes follow from 48 kHz: 2.5 ms is 120 samples and 60 ms is 2880. Application index 7
    // gets the same low-delay mode as index 2, while duration index 9 gives frame size 0.
    const Case cases[] = {
        { 0, 0, OPUS_APPLICATION_VOIP, 120 },  { 1, 1, OPUS_APPLICATION_AUDIO, 240 },
        { 2, 2, OPUS_APPLICATION_RESTRICTED_LOWDELAY, 480 }, { 7, 3, OPUS_APPLICATION_RESTRICTED_LOWDELAY, 960 },
        { 1, 5, OPUS_APPLICATION_AUDIO, 2880 }, { 1, 9, OPUS_APPLICATION_AUDIO, 0 },
    };
    for (const auto& c : cases)
    {
        CMyOpus opus;
        opus.InitEncoder (48000, 1, 4, c.applicationIndex, c.durationIndex, 7, 5, false, true);
        EXPECT_EQ (opus.GetEncoderSettings().application, c.expectedApplication);
        EXPECT_EQ (opus.GetEncoderFrameSize(), c.expectedFrame) << c.durationIndex;
    }
    EXPECT_EQ (CMyOpus::BitrateIndexForStreamType (6), kOpusBitrate128k);
    EXPECT_EQ (CMyOpus::BitrateIndexForStreamType (5), kOpusBitrate256k);
    EXPECT_EQ (CMyOpus::BitrateIndexForStreamType (4), kOpusBitrate512k);
    // Type 1 is pcm32, not an Opus type, and receives the 512k index.
    EXPECT_EQ (CMyOpus::BitrateIndexForStreamType (1), kOpusBitrate512k);
    EXPECT_EQ (CMyOpus::BitrateForIndex (0), OPUS_AUTO);
    EXPECT_EQ (CMyOpus::BitrateForIndex (1), OPUS_BITRATE_MAX);
    EXPECT_EQ (CMyOpus::BitrateForIndex (5), 128000);
}

TEST (CMyOpus, ZeroChannelsGiveNoEncoderAndNoPackets)
{
    CMyOpus opus;
    // The failed set-up must leave an object on which Encode can still be called and returns 0.
    initEngineEncoder (opus, 0);
    EXPECT_EQ (opus.GetEncoder(), nullptr);
    EXPECT_EQ (opus.GetEncoderFrameSize(), 0);
    uint8_t out[16];
    const float in[960] = {};
    EXPECT_EQ (opus.Encode (in, 960, out, sizeof (out)), 0);
}

TEST (CMyOpus, ChannelOrderIsKept)
{
    // With eight channels the packet combines several Opus streams, so a wrong channel mapping
    // would show up as swapped tones.
    for (int channels : { 1, 2, 8 })
    {
        CMyOpus enc, dec;
        initEngineEncoder (enc, channels);
        dec.InitDecoder (48000, channels);
        ASSERT_EQ (dec.GetDecoderSampleRate(), 48000);
        juce::AudioBuffer<float> block;
        // Room for the whole bit rate; see CapOf960BytesStarvesTheLastStreams.
        std::vector<uint8_t> packet (4000);
        int frame = 0;
        // A few frames first so that the decoder's start-up has passed.
        for (int k = 0; k < 6; ++k, frame += 960)
        {
            const auto in = channelTones (channels, 960, frame);
            const int bytes = enc.Encode (in.data(), 960, packet.data(), static_cast<int> (packet.size()));
            ASSERT_GT (bytes, 0);
            // Each call replaces the block's content, so the checks below see only the sixth
            // frame.
            ASSERT_EQ (dec.Decode (packet.data(), static_cast<size_t> (bytes), block), 960);
        }
        ASSERT_EQ (block.getNumChannels(), channels);
        // Opus delays by its look-ahead; search the best matching tone per channel.
        for (int c = 0; c < channels; ++c)
        {
            // Stays -1 when every score is 0, so a silent channel fails the comparison below.
            int best = -1;
            double bestScore = 0;
            for (int tone = 0; tone < channels; ++tone)
            {
                const double score = toneShare (block, c, tone);
                if (score > bestScore)
                {
                    bestScore = score;
                    best = tone;
                }
            }
            EXPECT_EQ (best, c) << channels << " channels";
            // The best match could still be a weak one, and with one channel there is no rival
            // tone, so the tone must also hold most of the energy.
            EXPECT_GT (bestScore, 0.8) << channels << " channels, channel " << c;
        }
    }
}

TEST (CMyOpus, EncodeErrorGivesNoBytes)
{
    CMyOpus opus;
    initEngineEncoder (opus, 2);
    std::vector<float> in (2 * 960, 0.1f);
    uint8_t out[960];
    EXPECT_EQ (opus.Encode (in.data(), 100, out, sizeof (out)), 0); // 100 samples is no Opus frame size
    EXPECT_EQ (opus.Encode (in.data(), 960, out, 0), 0);
    // The same encoder must still work after the two failed calls.
    EXPECT_GT (opus.Encode (in.data(), 960, out, sizeof (out)), 0);
}

TEST (CMyOpus, DecodeErrorsGiveAnEmptyBlock)
{
    CMyOpus opus;
    // Starts with 100 samples so that the checks can tell an emptied block from an untouched one.
    juce::AudioBuffer<float> block (2, 100);
    const uint8_t garbage[] = { 0xFF, 0xFF, 0xFF, 0xFF, 0x01 };
    EXPECT_EQ (opus.Decode (garbage, sizeof (garbage), block), 0); // no decoder yet
    EXPECT_EQ (block.getNumSamples(), 0);
    opus.InitDecoder (48000, 2);
    EXPECT_EQ (opus.Decode (garbage, sizeof (garbage), block), 0);
    EXPECT_EQ (block.getNumSamples(), 0);
    EXPECT_EQ (opus.Decode (garbage, 0, block), 0);
    // Initialising again with zero channels must also clear the sample rate of the decoder that
    // existed before.
    opus.InitDecoder (48000, 0);
    EXPECT_EQ (opus.GetDecoderSampleRate(), 0);
}

// At 512 kbit/s a 20 ms frame needs 1280 bytes; a cap of 960 bytes (one byte per sample)
// leaves the last streams of an 8-channel encoder almost nothing, so they decode silent.
TEST (CMyOpus, CapOf960BytesStarvesTheLastStreams)
{
    CMyOpus enc, dec;
    initEngineEncoder (enc, 8);
    dec.InitDecoder (48000, 8);
    juce::AudioBuffer<float> block;
    std::vector<uint8_t> packet (960);
    for (int k = 0, frame = 0; k < 6; ++k, frame += 960)
    {
        const auto in = channelTones (8, 960, frame);
        const int bytes = enc.Encode (in.data(), 960, packet.data(), 960);
        // The tight cap is not reported as an error: encoding returns bytes and decoding returns
        // full frames, so only the signal reveals the loss.
        ASSERT_GT (bytes, 0);
        ASSERT_LE (bytes, 960);
        ASSERT_EQ (dec.Decode (packet.data(), static_cast<size_t> (bytes), block), 960);
    }
    EXPECT_GT (toneShare (block, 0, 0), 0.8);
    // The input tone peaks at 0.5, so channel 7 must come back below a tenth of its level, while
    // channel 0 above keeps its tone.
    EXPECT_LT (block.getMagnitude (7, 0, block.getNumSamples()), 0.05f);
}

/*
 * Wraps libopus multistream coding with each channel as its own mono stream. InitEncoder and
 * InitDecoder drop the previous codec first, so a failed call leaves none, and Encode or Decode
 * then returns 0. Encoding takes interleaved floats straight from the caller; decoding goes
 * through an interleaved scratch buffer and is then split into planar channels. The encoder and
 * the decoder share no state, so either can be replaced without the other.
 */
#include "CMyOpus.h"

#include <opus/opus_multistream.h>

#include <limits>

namespace
{
// The order must match EOpusBitrates, whose values are used as indexes here.
constexpr int kBitrates[] = { OPUS_AUTO, OPUS_BITRATE_MAX, 500, 32000, 64000, 128000, 256000, 512000 };
constexpr int kApplications[] = { OPUS_APPLICATION_VOIP, OPUS_APPLICATION_AUDIO, OPUS_APPLICATION_RESTRICTED_LOWDELAY };
// Runs in step with the OPUS_FRAMESIZE constants from 2.5 ms up, so one duration index serves
// both.
constexpr double kDurationsMs[] = { 2.5, 5, 10, 20, 40, 60, 80, 100, 120 };
// In an Opus channel mapping 255 marks a silent channel; 255 channels use indexes 0 to 254 and
// stay clear of it.
constexpr int kMaxChannels = 255;

std::vector<unsigned char> identityMapping (int channels)
{
    std::vector<unsigned char> mapping (static_cast<size_t> (channels));
    for (int i = 0; i < channels; ++i)
        mapping[static_cast<size_t> (i)] = static_cast<unsigned char> (i);
    return mapping;
}
} // namespace

CMyOpus::~CMyOpus()
{
    DestroyEncoder();
    // Zero channels frees the decoder and returns before a new one is made.
    InitDecoder (0, 0);
}

int CMyOpus::BitrateForIndex (int index)
{
    // The 8 and the 7 are the table's length and last index, and must change with it.
    return index >= 0 && index < 8 ? kBitrates[index] : kBitrates[7];
}

int CMyOpus::BitrateIndexForStreamType (int streamType)
{
    if (streamType == 6)
        return kOpusBitrate128k;
    if (streamType == 5)
        return kOpusBitrate256k;
    return kOpusBitrate512k;
}

void CMyOpus::DestroyEncoder()
{
    m_encoderFrameSize = 0;
    m_encoderChannels = 0;
    if (m_encoder != nullptr)
        opus_multistream_encoder_destroy (m_encoder);
    m_encoder = nullptr;
}

void CMyOpus::InitEncoder (int sampleRate, int channels, int bandwidthIndex, int applicationIndex,
                           int durationIndex, int bitrateIndex, int complexityOffset, bool vbr, bool dtx)
{
    DestroyEncoder();
    // Cleared first, so after a failed creation only the application and the create result are
    // filled in.
    m_settings = {};
    m_settings.application = kApplications[applicationIndex >= 0 && applicationIndex <= 2 ? applicationIndex : 2];
    if (channels <= 0 || channels > kMaxChannels)
    {
        m_settings.createResult = OPUS_BAD_ARG;
        return;
    }
    const auto mapping = identityMapping (channels);
    int error = OPUS_OK;
    m_encoder = opus_multistream_encoder_create (sampleRate, channels, channels, 0, mapping.data(),
                                                 m_settings.application, &error);
    m_settings.createResult = error;
    if (m_encoder == nullptr || error != OPUS_OK)
    {
        m_encoder = nullptr;
        return;
    }
    m_encoderChannels = channels;

    m_settings.bitrate = BitrateForIndex (bitrateIndex);
    // Indexes 0 to 4 reach from narrowband to fullband; 5 gives 1106, which libopus refuses.
    m_settings.bandwidth = OPUS_BANDWIDTH_NARROWBAND + bandwidthIndex;
    m_settings.vbr = vbr ? 1 : 0;
    m_settings.complexity = 5 + complexityOffset;
    m_settings.dtx = dtx ? 1 : 0;
    // Index 3 gives 5004, the 20 ms constant, and at 48000 Hz the frame size below becomes 20 ×
    // 48000 / 1000 = 960.
    m_settings.expertFrameDuration = OPUS_FRAMESIZE_2_5_MS + durationIndex;
    m_settings.signal = OPUS_SIGNAL_MUSIC;

    // Results are recorded, not acted on: a refused setting leaves the encoder in use with its
    // earlier value.
    m_settings.bitrateResult = opus_multistream_encoder_ctl (m_encoder, OPUS_SET_BITRATE (m_settings.bitrate));
    m_settings.bandwidthResult = opus_multistream_encoder_ctl (m_encoder, OPUS_SET_BANDWIDTH (m_settings.bandwidth));
    m_settings.vbrResult = opus_multistream_encoder_ctl (m_encoder, OPUS_SET_VBR (m_settings.vbr));
    m_settings.complexityResult = opus_multistream_encoder_ctl (m_encoder, OPUS_SET_COMPLEXITY (m_settings.complexity));
    m_settings.dtxResult = opus_multistream_encoder_ctl (m_encoder, OPUS_SET_DTX (m_settings.dtx));
    m_settings.expertFrameDurationResult = opus_multistream_encoder_ctl (m_encoder, OPUS_SET_EXPERT_FRAME_DURATION (m_settings.expertFrameDuration));
    m_settings.signalResult = opus_multistream_encoder_ctl (m_encoder, OPUS_SET_SIGNAL (m_settings.signal));

    if (durationIndex >= 0 && durationIndex < 9)
        m_encoderFrameSize = static_cast<int> (kDurationsMs[durationIndex] * sampleRate / 1000.0);
}

int CMyOpus::Encode (const float* interleaved, int frameSize, uint8_t* out, int maxBytes)
{
    if (m_encoder == nullptr || maxBytes <= 0)
        return 0;
    const int n = opus_multistream_encode_float (m_encoder, interleaved, frameSize, out, maxBytes);
    // Negative libopus error codes become 0, so callers need only one test.
    return n > 0 ? n : 0;
}

void CMyOpus::InitDecoder (int sampleRate, int channels)
{
    if (m_decoder != nullptr)
        opus_multistream_decoder_destroy (m_decoder);
    m_decoder = nullptr;
    m_decoderSampleRate = 0;
    m_decoderChannels = 0;
    if (channels <= 0 || channels > kMaxChannels)
        return;
    const auto mapping = identityMapping (channels);
    int error = OPUS_OK;
    m_decoder = opus_multistream_decoder_create (sampleRate, channels, channels, 0, mapping.data(), &error);
    if (m_decoder == nullptr || error != OPUS_OK)
    {
        m_decoder = nullptr;
        return;
    }
    m_decoderSampleRate = sampleRate;
    m_decoderChannels = channels;
    // Room for the longest frame (120 ms) so that decoding never allocates.
    m_decodeScratch.assign (static_cast<size_t> (sampleRate / 1000 * 120 * channels), 0.0f);
}

int CMyOpus::Decode (const uint8_t* data, size_t size, juce::AudioBuffer<float>& block)
{
    const int channels = m_decoderChannels;
    // Emptied first, so each early return leaves a block of 0 samples; the last argument keeps the
    // memory for reuse.
    block.setSize (channels, 0, false, false, true);
    if (m_decoder == nullptr || data == nullptr || size == 0 || size > static_cast<size_t> (std::numeric_limits<opus_int32>::max()))
        return 0;
    // Reads the packet's first byte, so the empty-packet test must come earlier.
    const int frameSize = opus_packet_get_samples_per_frame (data, m_decoderSampleRate);
    // The null-decoder test above also rules out dividing by 0 channels; 48000 Hz stereo gives
    // 11520 / 2 = 5760.
    const int capacity = static_cast<int> (m_decodeScratch.size()) / channels;
    if (frameSize <= 0 || frameSize > capacity)
        return 0;
    const int decoded = opus_multistream_decode_float (m_decoder, data, static_cast<opus_int32> (size),
                                                       m_decodeScratch.data(), frameSize, 0);
    if (decoded <= 0)
        return 0;
    block.setSize (channels, decoded, false, false, true);
    for (int c = 0; c < channels; ++c)
    {
        float* dst = block.getWritePointer (c);
        for (int i = 0; i < decoded; ++i)
            dst[i] = m_decodeScratch[static_cast<size_t> (i * channels + c)];
    }
    return decoded;
}

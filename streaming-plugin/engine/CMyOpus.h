#pragma once
#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>
#include <vector>

struct OpusMSEncoder;
struct OpusMSDecoder;

// Indexes into the bit-rate table {-1000 (auto), -1 (max), 500, 32000, 64000, 128000, 256000, 512000}.
enum EOpusBitrates : int
{
    kOpusBitrateAuto = 0,
    kOpusBitrateMax = 1,
    kOpusBitrate500 = 2,
    kOpusBitrate32k = 3,
    kOpusBitrate64k = 4,
    kOpusBitrate128k = 5,
    kOpusBitrate256k = 6,
    kOpusBitrate512k = 7
};

// One bus's Opus multistream encoder and decoder (one mono stream per channel, no coupling).
class CMyOpus
{
public:
    // What InitEncoder applied, and what each setting call returned (OPUS_OK is 0).
    struct EncoderSettings
    {
        int application = 0;
        int bitrate = 0;
        int bandwidth = 0;
        int vbr = 0;
        int complexity = 0;
        int dtx = 0;
        int expertFrameDuration = 0;
        int signal = 0;
        int createResult = 0;
        int bitrateResult = 0, bandwidthResult = 0, vbrResult = 0, complexityResult = 0;
        int dtxResult = 0, expertFrameDurationResult = 0, signalResult = 0;
    };

    CMyOpus() = default;
    // Destroys the encoder and the decoder.
    ~CMyOpus();
    CMyOpus (const CMyOpus&) = delete;
    CMyOpus& operator= (const CMyOpus&) = delete;

    // Bit rate in bit/s of a table index (7 for an index outside the table).
    static int BitrateForIndex (int index);
    // Bit-rate index the engine uses for a stream type: opus128 5, opus256 6, anything else 7.
    static int BitrateIndexForStreamType (int streamType);

    // Replaces the encoder: `sampleRate` Hz, `channels` mono streams, then bit rate, bandwidth
    // (1101 + index), VBR, complexity (5 + offset), DTX, expert frame duration (5001 + index)
    // and music signal, in that order. Frame size = duration × rate / 1000 for index < 9.
    void InitEncoder (int sampleRate, int channels, int bandwidthIndex, int applicationIndex,
                      int durationIndex, int bitrateIndex, int complexityOffset, bool vbr, bool dtx);
    // Drops the encoder (frame size 0).
    void DestroyEncoder();
    // Samples per channel in one frame; 0 without encoder.
    int GetEncoderFrameSize() const { return m_encoderFrameSize; }
    // Channels of the encoder; 0 without encoder.
    int GetEncoderChannels() const { return m_encoderChannels; }
    // What the last InitEncoder applied.
    const EncoderSettings& GetEncoderSettings() const { return m_settings; }
    // The encoder handle (null when none), for reading settings back.
    OpusMSEncoder* GetEncoder() const { return m_encoder; }
    // Encodes one frame of interleaved samples; returns the byte count, or 0 on an error or
    // without encoder (the frame is then dropped).
    int Encode (const float* interleaved, int frameSize, uint8_t* out, int maxBytes);

    // Replaces the decoder: `channels` mono streams at `sampleRate` (rate 0 when channels is 0).
    void InitDecoder (int sampleRate, int channels);
    // 48000 once a decoder exists, else 0.
    int GetDecoderSampleRate() const { return m_decoderSampleRate; }
    // Channels of the decoder; 0 without decoder.
    int GetDecoderChannels() const { return m_decoderChannels; }
    // Decodes one packet into a planar block (resized to the decoder's channels × samples);
    // an error, an empty packet or no decoder gives a block of 0 samples. Returns the samples.
    int Decode (const uint8_t* data, size_t size, juce::AudioBuffer<float>& block);

private:
    OpusMSEncoder* m_encoder = nullptr;
    OpusMSDecoder* m_decoder = nullptr;
    int m_encoderFrameSize = 0;
    int m_encoderChannels = 0;
    int m_decoderSampleRate = 0;
    int m_decoderChannels = 0;
    EncoderSettings m_settings;
    std::vector<float> m_decodeScratch;
};

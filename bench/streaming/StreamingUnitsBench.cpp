// Costs of the streaming units on the audio and network threads.
#include "CAudioBuffers.h"
#include "CMyOpus.h"
#include "CResampler.h"
#include "PcmConversion.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace
{
constexpr int kFrame = 960;              // 20 ms at 48 kHz
constexpr double kFramePeriodS = 0.020;  // 20 ms

// The seed is fixed, so repeated runs work on the same signal. The sine runs over the whole index,
// not per channel: with two interleaved channels, each channel advances 0.062 rad per frame.
// Values stay within 0.45 of zero.
std::vector<float> noiseAndTones (size_t count, unsigned seed)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> noise (-0.05f, 0.05f);
    std::vector<float> v (count);
    for (size_t i = 0; i < count; ++i)
        v[i] = 0.4f * std::sin (static_cast<float> (i) * 0.031f) + noise (rng);
    return v;
}

// The engine's settings: 48 kHz, full band, audio, 20 ms, complexity 10, CBR, DTX, 512 kbit/s.
void initEncoder (CMyOpus& opus, int channels)
{
    // Shared by the encode and decode benchmarks, so the decoder is timed on packets made with the
    // settings that the encoder is timed with.
    opus.InitEncoder (48000, channels, 4, 1, 3, kOpusBitrate512k, 5, false, true);
}

// A rate counter divides by the elapsed time, and kInvert turns the result over, giving time /
// (iterations * 0.020). For 1000 frames in 0.5 s that is 0.025, or 2.5 % of real time.
void setFrameFraction (benchmark::State& state)
{
    // Mean time per frame as a fraction of the 20 ms frame period.
    state.counters["frame_period_fraction"] = benchmark::Counter (
        static_cast<double> (state.iterations()) * kFramePeriodS,
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The encoder is set up once and keeps its state from pass to pass, as in a running stream. Setup
// and input generation lie outside the timed loop.
void BM_OpusEncodeFrame (benchmark::State& state)
{
    const int channels = static_cast<int> (state.range (0));
    CMyOpus opus;
    initEncoder (opus, channels);
    const auto in = noiseAndTones (static_cast<size_t> (kFrame * channels), 1);
    std::vector<uint8_t> out (kFrame);
    for (auto _ : state)
        benchmark::DoNotOptimize (opus.Encode (in.data(), kFrame, out.data(), kFrame));
    setFrameFraction (state);
}

// Sixteen packets are encoded in advance and replayed in a circle, so encoding is not part of the
// measured time.
void BM_OpusDecodeFrame (benchmark::State& state)
{
    const int channels = static_cast<int> (state.range (0));
    CMyOpus enc, dec;
    initEncoder (enc, channels);
    dec.InitDecoder (48000, channels);
    const auto in = noiseAndTones (static_cast<size_t> (kFrame * channels), 2);
    std::vector<std::vector<uint8_t>> packets;
    for (int k = 0; k < 16; ++k)
    {
        std::vector<uint8_t> p (kFrame);
        // The buffer starts at full size as room for the encoder and is then cut to the length
        // Encode returned, because the decoder is given p.size().
        p.resize (static_cast<size_t> (enc.Encode (in.data(), kFrame, p.data(), kFrame)));
        packets.push_back (std::move (p));
    }
    juce::AudioBuffer<float> block (channels, kFrame);
    size_t k = 0;
    for (auto _ : state)
    {
        // Runs 0 to 15 and then starts again at 0.
        const auto& p = packets[k++ % packets.size()];
        benchmark::DoNotOptimize (dec.Decode (p.data(), p.size(), block));
    }
    setFrameFraction (state);
}

constexpr size_t kPcmSamples = 2 * 512; // one stereo block of 512 samples

// The floor for the conversions below: moving the same 4096 bytes of floats without changing them.
void BM_Memcpy (benchmark::State& state)
{
    const auto in = noiseAndTones (kPcmSamples, 3);
    std::vector<uint8_t> out (kPcmSamples * 4);
    for (auto _ : state)
    {
        std::memcpy (out.data(), in.data(), kPcmSamples * 4);
        // Makes the written bytes count as observed; otherwise the copy could be optimised away.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed (static_cast<int64_t> (state.iterations() * kPcmSamples * 4));
}

// The converter is a template argument, so each format gets its own instantiation with the call
// target fixed at compile time.
template <void (*Write) (const float*, size_t, float, uint8_t*)>
void BM_PcmWrite (benchmark::State& state)
{
    const auto in = noiseAndTones (kPcmSamples, 4);
    // Four bytes per sample is enough for the widest of the formats registered below.
    std::vector<uint8_t> out (kPcmSamples * 4);
    for (auto _ : state)
    {
        Write (in.data(), kPcmSamples, 0.9f, out.data());
        benchmark::ClobberMemory();
    }
    // Float input bytes per second, comparable with the memcpy figure.
    state.SetBytesProcessed (static_cast<int64_t> (state.iterations() * kPcmSamples * 4));
}

// kBytes is the width of one encoded sample and sizes the input. It must match the format Read
// expects, or Read would run past the end of the buffer.
template <void (*Read) (const uint8_t*, size_t, float*), size_t kBytes>
void BM_PcmRead (benchmark::State& state)
{
    std::vector<uint8_t> in (kPcmSamples * kBytes, 0x35);
    std::vector<float> out (kPcmSamples);
    for (auto _ : state)
    {
        Read (in.data(), kPcmSamples, out.data());
        benchmark::ClobberMemory();
    }
    // Counts the float output, not the input, so the formats compare directly: a 16-bit pass reads
    // 2048 bytes but is booked as 4096, like the memcpy.
    state.SetBytesProcessed (static_cast<int64_t> (state.iterations() * kPcmSamples * 4));
}

void BM_RingWriteRead (benchmark::State& state)
{
    // A stereo 512-sample block written and read back planar, as the receive path and the render do.
    CAudioBuffers ring;
    ring.InitSamples (48000, 2, false);
    std::vector<float> out (2 * 512);
    juce::AudioBuffer<float> block (2, 512);
    block.clear();
    for (auto _ : state)
    {
        ring.Write (block); // copies the block in, as a fresh packet would arrive
        // Asks for the 512 samples just written, so that writes and reads stay balanced over the
        // passes.
        benchmark::DoNotOptimize (ring.Read (out.data(), 512));
    }
}

void BM_ResampleSincFastest (benchmark::State& state)
{
    const int channels = static_cast<int> (state.range (0));
    CResampler r;
    r.Init (channels);
    const auto in = noiseAndTones (static_cast<size_t> (kFrame * channels), 5);
    // Kept outside the loop, so any capacity it gains is reused in later passes.
    std::vector<float> out;
    for (auto _ : state)
        benchmark::DoNotOptimize (r.Process (in.data(), kFrame, 44100.0 / 48000.0, out));
    // Input frames per second per channel (one channel's work).
    state.counters["frames_per_s_per_channel"] = benchmark::Counter (
        static_cast<double> (state.iterations()) * kFrame * channels, benchmark::Counter::kIsRate);
    // Seconds of single-channel audio handled per second. Two channels of 960 frames are 0.04 s
    // per pass, so 1000 passes in 0.1 s give 400.
    state.counters["realtime_factor_per_channel"] = benchmark::Counter (
        static_cast<double> (state.iterations()) * kFrame * channels / 48000.0, benchmark::Counter::kIsRate);
}
} // namespace

// The argument is the channel count.
BENCHMARK (BM_OpusEncodeFrame)->Arg (1)->Arg (2)->Arg (8)->Arg (32);
BENCHMARK (BM_OpusDecodeFrame)->Arg (1)->Arg (2)->Arg (8)->Arg (32);
BENCHMARK (BM_Memcpy);
BENCHMARK_TEMPLATE (BM_PcmWrite, pcm::WritePcm32);
BENCHMARK_TEMPLATE (BM_PcmWrite, pcm::WritePcm16);
BENCHMARK_TEMPLATE (BM_PcmWrite, pcm::WritePcm24);
// The number beside each reader is its bytes per sample: 4, 2 and 3.
BENCHMARK_TEMPLATE (BM_PcmRead, pcm::ReadPcm32, 4);
BENCHMARK_TEMPLATE (BM_PcmRead, pcm::ReadPcm16, 2);
BENCHMARK_TEMPLATE (BM_PcmRead, pcm::ReadPcm24, 3);
BENCHMARK (BM_RingWriteRead);
BENCHMARK (BM_ResampleSincFastest)->Arg (1)->Arg (2)->Arg (8);

BENCHMARK_MAIN();

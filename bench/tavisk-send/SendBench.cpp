// The send path as the host's audio thread pays for it, per block and call by call: the 99.9th
// percentile and the worst of the calling thread's CPU time (CLOCK_THREAD_CPUTIME_ID) as a
// fraction of the block period at 48 kHz, and the heap allocations made on that thread, for
// ProcessAndSend alone and for the owner's whole render. Beside it, the send worker's encode
// cost as a real-time factor (CPU time / audio time) at the widest main bus, and bare libopus at
// the engine's settings in the same run. Packets are built and encoded, then dropped (no
// transport), so the figures are the plug-in's own work.
#include "CRenderPath.h"
#include "CTaviskProcess.h"
#include "EngineRig.h"
#include "testkit/MallocCounter.h"

#include <benchmark/benchmark.h>
#include <opus/opus_multistream.h>

#include <pthread.h>
#include <time.h>

#include <algorithm>
#include <vector>

namespace
{
// Benchmarks run on the main thread: its allocations are counted from the start, and each
// figure takes the difference across the measured call.
const bool kCountingAllocations = (testkit::MallocCounter::arm(), true);

constexpr double kRate = 48000.0;
constexpr int kCalls = 4000;       // measured calls per case
constexpr int kOpusFrame = 960;    // 20 ms at 48 kHz

// An engine with its bridge in this program's own folder, prepared for `channels` × `block`.
struct Rig : EngineRig
{
    Rig (EStreamType type, int channels, int block) : EngineRig ("tavisk-send-bench-", type, channels, block) {}
};

juce::AudioBuffer<float> Noise (int channels, int n, int seed = 7)
{
    juce::AudioBuffer<float> b (channels, n);
    juce::Random r (seed);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < n; ++i)
            b.setSample (c, i, (r.nextFloat() - 0.5f) * 0.5f);
    return b;
}

double ThreadCpuSeconds (clockid_t clock = CLOCK_THREAD_CPUTIME_ID)
{
    timespec t {};
    clock_gettime (clock, &t);
    return static_cast<double> (t.tv_sec) + static_cast<double> (t.tv_nsec) * 1e-9;
}

// Calls `call` kCalls times, each timed on the calling thread's CPU clock, and reports the
// 99.9th percentile, the worst and the mean as fractions of the block period, and allocations
// per call. `drain` runs untimed between calls, so the worker never falls a queue behind.
template <typename Call, typename Drain>
void MeasureCalls (benchmark::State& state, int block, Call&& call, Drain&& drain)
{
    std::vector<double> seconds (kCalls);
    long allocations = 0;
    for (auto _ : state)
    {
        for (int k = 0; k < kCalls; ++k)
        {
            const long before = testkit::MallocCounter::count();
            const double start = ThreadCpuSeconds();
            call();
            seconds[static_cast<size_t> (k)] = ThreadCpuSeconds() - start;
            allocations += testkit::MallocCounter::count() - before;
            drain();
        }
    }
    std::sort (seconds.begin(), seconds.end());
    const double period = block / kRate;
    double sum = 0.0;
    for (double s : seconds)
        sum += s;
    state.counters["p999_of_period"] = seconds[static_cast<size_t> (kCalls * 999 / 1000)] / period;
    state.counters["worst_of_period"] = seconds.back() / period;
    state.counters["mean_of_period"] = sum / kCalls / period;
    state.counters["allocs_per_block"] = static_cast<double> (allocations) / (kCalls * static_cast<double> (state.iterations()));
}

// Args: stream type, channels, block size. ProcessAndSend of the main programme.
void BM_SendAudioThread (benchmark::State& state)
{
    const auto type = static_cast<EStreamType> (state.range (0));
    const int channels = static_cast<int> (state.range (1));
    const int block = static_cast<int> (state.range (2));
    Rig rig (type, channels, block);
    const auto input = Noise (channels, block);
    // Steady state: the worker's encoder and scratch exist.
    for (int i = 0; i < 64; ++i)
        rig.engine->ProcessAndSend (input, ESourceType::main);
    rig.engine->WaitForSend();
    int sinceDrain = 0;
    MeasureCalls (state, block, [&] { rig.engine->ProcessAndSend (input, ESourceType::main); },
                  [&] {
                      // Keep pace with a real-time host: let the worker catch up now and then.
                      if ((sinceDrain += block) >= 4800)
                      {
                          sinceDrain = 0;
                          rig.engine->WaitForSend();
                      }
                  });
    state.counters["dropped_blocks"] = rig.engine->droppedSendBlocks.load();
    state.SetLabel (StreamTypeName (type));
}

void SendArgs (benchmark::internal::Benchmark* b)
{
    for (auto type : { EStreamType::pcm32, EStreamType::pcm16, EStreamType::pcm24, EStreamType::opus512,
                       EStreamType::opus256, EStreamType::opus128 })
        for (int channels : { 2, 8, 16 })
            for (int block : { 64, 128, 256, 512 })
                b->Args ({ static_cast<int> (type), channels, block });
}
BENCHMARK (BM_SendAudioThread)->Apply (SendArgs)->Iterations (1)->Unit (benchmark::kMillisecond);

// Args: stream type, channels, block size. The owner's whole render (one listening client,
// nothing received): play head, listeners, send, bus 0 and the gains.
void BM_OwnerRender (benchmark::State& state)
{
    const auto type = static_cast<EStreamType> (state.range (0));
    const int channels = static_cast<int> (state.range (1));
    const int block = static_cast<int> (state.range (2));
    Rig rig (type, channels, block);
    CRenderPath render;
    render.Prepare (block);
    const auto input = Noise (channels, block);
    juce::AudioBuffer<float> buffer (channels, block);
    const CRenderPath::SessionView owner { kSessionConnected, EConnectionRole::owner, 1, true };
    const CRenderPath::Layout layout { channels, channels, channels };
    int64_t position = 0;
    auto renderOne = [&] {
        render.Render (*rig.engine, buffer, layout, { true, position, true, false }, owner);
        position += block;
    };
    for (int i = 0; i < 64; ++i)
        renderOne();
    rig.engine->WaitForSend();
    int sinceDrain = 0;
    MeasureCalls (state, block, renderOne, [&] {
        buffer.makeCopyOf (input, true);
        if ((sinceDrain += block) >= 4800)
        {
            sinceDrain = 0;
            rig.engine->WaitForSend();
        }
    });
    state.counters["dropped_blocks"] = rig.engine->droppedSendBlocks.load();
    state.SetLabel (StreamTypeName (type));
}
BENCHMARK (BM_OwnerRender)->Apply (SendArgs)->Iterations (1)->Unit (benchmark::kMillisecond);

// Args: stream type, channels, block size. The control for the two above, in the same run: the
// same harness times only a copy of the block, while the engine's send path runs untimed beside
// it (its worker encoding on another core). Its worst case is the noise floor of the machine
// (interrupts, a virtual CPU taken away while the thread runs, both charged to the thread).
void BM_CopyControl (benchmark::State& state)
{
    const auto type = static_cast<EStreamType> (state.range (0));
    const int channels = static_cast<int> (state.range (1));
    const int block = static_cast<int> (state.range (2));
    Rig rig (type, channels, block);
    const auto input = Noise (channels, block);
    juce::AudioBuffer<float> copy (channels, block);
    int sinceDrain = 0;
    MeasureCalls (state, block,
                  [&] {
                      for (int c = 0; c < channels; ++c)
                          copy.copyFrom (c, 0, input, c, 0, block);
                      benchmark::DoNotOptimize (copy.getReadPointer (0));
                  },
                  [&] {
                      rig.engine->ProcessAndSend (input, ESourceType::main);
                      if ((sinceDrain += block) >= 4800)
                      {
                          sinceDrain = 0;
                          rig.engine->WaitForSend();
                      }
                  });
    state.SetLabel (StreamTypeName (type));
}

void ControlArgs (benchmark::internal::Benchmark* b)
{
    for (auto type : { EStreamType::pcm32, EStreamType::opus512, EStreamType::opus256, EStreamType::opus128 })
        for (int block : { 64, 128, 256, 512 })
            b->Args ({ static_cast<int> (type), 16, block });
}
BENCHMARK (BM_CopyControl)->Apply (ControlArgs)->Iterations (1)->Unit (benchmark::kMillisecond);

constexpr int kEncodeSeconds = 4;

// Arg: stream type. The send worker's CPU time per second of 16-channel audio (its real-time
// factor), fed in 480-sample blocks.
void BM_EncodeWorkerRealTimeFactor (benchmark::State& state)
{
    const auto type = static_cast<EStreamType> (state.range (0));
    constexpr int kChannels = 16, kBlock = 480;
    Rig rig (type, kChannels, kBlock);
    const auto input = Noise (kChannels, kBlock);
    clockid_t worker {};
    pthread_getcpuclockid (reinterpret_cast<pthread_t> (rig.engine->GetSendWorker().GetThread().getThreadId()), &worker);
    for (int i = 0; i < 20; ++i)
        rig.engine->ProcessAndSend (input, ESourceType::main);
    rig.engine->WaitForSend();
    double cpu = 0.0;
    for (auto _ : state)
    {
        const double start = ThreadCpuSeconds (worker);
        for (int k = 0; k < kEncodeSeconds * 100; ++k)
        {
            rig.engine->ProcessAndSend (input, ESourceType::main);
            if (k % 20 == 19)
                rig.engine->WaitForSend();
        }
        rig.engine->WaitForSend();
        cpu += ThreadCpuSeconds (worker) - start;
    }
    state.counters["realtime_factor"] = cpu / (kEncodeSeconds * static_cast<double> (state.iterations()));
    state.counters["dropped_blocks"] = rig.engine->droppedSendBlocks.load();
    state.SetLabel (StreamTypeName (type));
}
BENCHMARK (BM_EncodeWorkerRealTimeFactor)->Arg (4)->Arg (5)->Arg (6)->Iterations (2)->Unit (benchmark::kMillisecond);

// Arg: stream type. Bare libopus at the engine's settings (16 mono streams, audio application,
// full band, constant bit rate, complexity 10, DTX, 20 ms frames, music), on this thread.
void BM_BareOpusRealTimeFactor (benchmark::State& state)
{
    const auto type = static_cast<EStreamType> (state.range (0));
    constexpr int kChannels = 16;
    std::vector<unsigned char> mapping (kChannels);
    for (int c = 0; c < kChannels; ++c)
        mapping[static_cast<size_t> (c)] = static_cast<unsigned char> (c);
    int error = 0;
    auto* encoder = opus_multistream_encoder_create (48000, kChannels, kChannels, 0, mapping.data(), OPUS_APPLICATION_AUDIO, &error);
    opus_multistream_encoder_ctl (encoder, OPUS_SET_BITRATE (CMyOpus::BitrateForIndex (CMyOpus::BitrateIndexForStreamType (static_cast<int> (type)))));
    opus_multistream_encoder_ctl (encoder, OPUS_SET_BANDWIDTH (OPUS_BANDWIDTH_FULLBAND));
    opus_multistream_encoder_ctl (encoder, OPUS_SET_VBR (0));
    opus_multistream_encoder_ctl (encoder, OPUS_SET_COMPLEXITY (10));
    opus_multistream_encoder_ctl (encoder, OPUS_SET_DTX (1));
    opus_multistream_encoder_ctl (encoder, OPUS_SET_EXPERT_FRAME_DURATION (OPUS_FRAMESIZE_20_MS));
    opus_multistream_encoder_ctl (encoder, OPUS_SET_SIGNAL (OPUS_SIGNAL_MUSIC));
    // The same noise, interleaved in 20 ms frames.
    const auto input = Noise (kChannels, 480);
    std::vector<float> frame (static_cast<size_t> (kOpusFrame * kChannels));
    for (int i = 0; i < kOpusFrame; ++i)
        for (int c = 0; c < kChannels; ++c)
            frame[static_cast<size_t> (i * kChannels + c)] = input.getSample (c, i % 480);
    std::vector<unsigned char> out (1277 * kChannels);
    double cpu = 0.0;
    for (auto _ : state)
    {
        const double start = ThreadCpuSeconds();
        for (int k = 0; k < kEncodeSeconds * 50; ++k)
            benchmark::DoNotOptimize (opus_multistream_encode_float (encoder, frame.data(), kOpusFrame, out.data(),
                                                                     static_cast<opus_int32> (out.size())));
        cpu += ThreadCpuSeconds() - start;
    }
    opus_multistream_encoder_destroy (encoder);
    state.counters["realtime_factor"] = cpu / (kEncodeSeconds * static_cast<double> (state.iterations()));
    state.SetLabel (StreamTypeName (type));
}
BENCHMARK (BM_BareOpusRealTimeFactor)->Arg (4)->Arg (5)->Arg (6)->Iterations (2)->Unit (benchmark::kMillisecond);
} // namespace

BENCHMARK_MAIN();

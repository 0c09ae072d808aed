// The bridge's per-block peak detection beside the cost of just moving the same samples:
// a copy of the block (memory bandwidth) is the baseline.
#include "CExternalVideoApp.h"

#include <benchmark/benchmark.h>
#include <cstring>

namespace {

juce::AudioBuffer<float> makeBlock (int channels, int samples, float level)
{
    juce::AudioBuffer<float> block (channels, samples);
    juce::Random random (42);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < samples; ++i)
            block.setSample (c, i, (random.nextFloat() * 2.0f - 1.0f) * level);
    return block;
}

// Quiet blocks: the peak search alone. Loud blocks: the search plus the activity time stamp.
void BM_PreProcess (benchmark::State& state, float level)
{
    const int channels = 2, samples = (int) state.range (0);
    auto block = makeBlock (channels, samples, level);
    CExternalVideoApp bridge;
    for (auto _ : state)
    {
        bridge.PreProcess (block, channels, true);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed ((int64_t) state.iterations() * channels * samples * (int64_t) sizeof (float));
}

// Baseline: copying the same block, channel by channel.
void BM_CopyBlock (benchmark::State& state)
{
    const int channels = 2, samples = (int) state.range (0);
    auto block = makeBlock (channels, samples, 0.5f);
    juce::AudioBuffer<float> target (channels, samples);
    for (auto _ : state)
    {
        for (int c = 0; c < channels; ++c)
            std::memcpy (target.getWritePointer (c), block.getReadPointer (c), (size_t) samples * sizeof (float));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed ((int64_t) state.iterations() * channels * samples * (int64_t) sizeof (float));
}

// For comparison: the library's min-and-max search over the same block.
void BM_LibraryMinMax (benchmark::State& state)
{
    const int channels = 2, samples = (int) state.range (0);
    auto block = makeBlock (channels, samples, 0.5f);
    for (auto _ : state)
    {
        float peak = 0.0f;
        for (int c = 0; c < channels; ++c)
        {
            const auto range = juce::FloatVectorOperations::findMinAndMax (block.getReadPointer (c), samples);
            peak = std::max (peak, std::max (-range.getStart(), range.getEnd()));
        }
        benchmark::DoNotOptimize (peak);
    }
    state.SetBytesProcessed ((int64_t) state.iterations() * channels * samples * (int64_t) sizeof (float));
}

} // namespace

BENCHMARK_CAPTURE (BM_PreProcess, quiet, 0.00005f)->Arg (64)->Arg (512)->Arg (4096)->Arg (1 << 20);
BENCHMARK_CAPTURE (BM_PreProcess, loud, 0.5f)->Arg (64)->Arg (512)->Arg (4096)->Arg (1 << 20);
BENCHMARK (BM_LibraryMinMax)->Arg (64)->Arg (512)->Arg (4096)->Arg (1 << 20);
BENCHMARK (BM_CopyBlock)->Arg (64)->Arg (512)->Arg (4096)->Arg (1 << 20);

BENCHMARK_MAIN();

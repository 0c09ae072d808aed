// Level meter costs: measuring one 512-sample block for 1 and 18 meters, beside the bare
// sum of squares it must do, and one meter's paint beside a plain fill of the same area.
#include "tavisk_gui/Meter.h"

#include <benchmark/benchmark.h>
#include <cmath>
#include <vector>

namespace {

constexpr int kBlock = 512;

// Each channel is the same sine of amplitude 0.5 shifted by one sample, so channel 1 starts where
// channel 0 is at index 1.
juce::AudioBuffer<float> sineBlock (int channels)
{
    juce::AudioBuffer<float> b (channels, kBlock);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < kBlock; ++i)
            b.setSample (c, i, 0.5f * std::sin (0.05f * (float) (i + c)));
    return b;
}

// The floor for BM_MeterProcess: one channel, squared in float and summed in double. DoNotOptimize
// keeps the otherwise unused sum from being dropped.
void BM_SumOfSquaresBaseline (benchmark::State& state)
{
    auto b = sineBlock (1);
    for (auto _ : state)
    {
        const float* d = b.getReadPointer (0);
        double sum = 0.0;
        for (int i = 0; i < kBlock; ++i)
        {
            const float s = d[i] * d[i];
            sum += s;
        }
        benchmark::DoNotOptimize (sum);
    }
}
BENCHMARK (BM_SumOfSquaresBaseline);

void BM_MeterProcess (benchmark::State& state)
{
    const int meters = (int) state.range (0);
    // One channel per meter, so that m_channel = i stays inside the buffer.
    auto b = sineBlock (meters);
    std::vector<std::unique_ptr<CMeter>> all;
    for (int i = 0; i < meters; ++i)
    {
        all.push_back (std::make_unique<CMeter>());
        all.back()->m_channel = i;
        all.back()->m_level.rampLength = 24000;
        all.back()->m_level.Reset (-100.0f);
    }
    for (auto _ : state)
    {
        for (auto& m : all)
            m->Process (b);
        benchmark::ClobberMemory();
    }
    // A rate counter: iterations divided by time. One iteration hands the block to all meters, so
    // at 18 meters each counted block stands for 18 Process calls.
    state.counters["blocks_per_s"] = benchmark::Counter ((double) state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK (BM_MeterProcess)->Arg (1)->Arg (18);

// Both cases create the Graphics inside the loop on the same image, so they differ only in the
// drawing call. The image is cleared once, when made, and later passes draw over earlier ones.
void paintBench (benchmark::State& state, int orientation, int w, int h, bool plainFill)
{
    CMeter meter;
    meter.m_style = 1;
    meter.m_orientation = orientation;
    meter.m_channel = 0;
    meter.m_colourBackground = juce::Colours::transparentBlack;
    meter.setSize (w, h);
    meter.m_level.Reset (-3.0f);
    juce::Image image (juce::Image::ARGB, w, h, true);
    for (auto _ : state)
    {
        juce::Graphics g (image);
        if (plainFill)
            g.fillAll (juce::Colours::red);
        else
            meter.paint (g);
        benchmark::ClobberMemory();
    }
}

// Each meter shape is paired with a fill of equal size; in the baselines the orientation plays no
// part, as the meter is not painted.
void BM_MeterPaintHorizontal (benchmark::State& s) { paintBench (s, 1, 332, 12, false); }
void BM_PlainFillHorizontalBaseline (benchmark::State& s) { paintBench (s, 1, 332, 12, true); }
void BM_MeterPaintVertical (benchmark::State& s) { paintBench (s, 0, 6, 72, false); }
void BM_PlainFillVerticalBaseline (benchmark::State& s) { paintBench (s, 0, 6, 72, true); }
BENCHMARK (BM_MeterPaintHorizontal);
BENCHMARK (BM_PlainFillHorizontalBaseline);
BENCHMARK (BM_MeterPaintVertical);
BENCHMARK (BM_PlainFillVerticalBaseline);

} // namespace

BENCHMARK_MAIN();

// The connected screen's Process (eighteen meters at most per block) beside a baseline of the same
// measurement done the plain way: JUCE's RMS of every channel it meters, then the decibels.
#include "CGUI_Connected.h"
#include "FakeMidiOutputDevices.h"

#include <CProcessHost.h>
#include <CTaviskProcess.h>
#include <tavisk_gui/Artwork.h>

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

namespace
{
// Both benchmarks take their block length from here, so their times cover the same number of
// samples per channel.
constexpr int kBlock = 512;

class BenchHost : public CProcessHost
{
public:
    explicit BenchHost (int channels) : m_channels (channels) {}
    void SuspendProcessing (bool) override {}
    int GetMainInputChannels() const override { return m_channels; }
    int GetMainOutputChannels() const override { return m_channels; }

private:
    int m_channels;
};

// Each channel carries the same sine at half amplitude, one sample ahead of the channel before it.
// None is silent, so every RMS is near 0.35 and its logarithm stays finite.
juce::AudioBuffer<float> sineBlock (int channels)
{
    juce::AudioBuffer<float> b (channels, kBlock);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < kBlock; ++i)
            b.setSample (c, i, 0.5f * std::sin (0.05f * (float) (i + c)));
    return b;
}

// Main channels metered (state.range(0)) plus two side-chain channels and a stereo talkback.
struct Setup
{
    explicit Setup (int mainChannels) : host (mainChannels)
    {
        VideoBridgeSettings video;
        video.folder = "/nonexistent-tavisk-bench/";
        // This command exits at once, so launching it starts no real video program.
        video.launchCommand = { "/bin/true" };
        engine = std::make_unique<CTaviskProcess> (&host, video);
        engine->wanted.sampleRate = 48000.0;
        engine->wanted.mainChannels = mainChannels;
        engine->wanted.sideChainChannels = 2;
        CGUI_ConnectedSettings settings;
        settings.midiDevices = std::make_shared<FakeMidiOutputDevices>();
        screen = std::make_unique<CGUI_Connected> (Artwork::CreateDrawable ("resource_CCommonComponent_message_bubble_svg"),
                                                   Artwork::CreateDrawable ("resource_CCustomLookAndFeel_slider_thumb_svg"),
                                                   settings);
        screen->SetProcess (engine.get(), &host);
        screen->InitMetersBeforePlay();
    }

    // Member order matters: JUCE is initialised before the engine and the screen are built and
    // shut down after both are gone. The screen, declared last, is destroyed first, while the
    // engine and host it points to still exist.
    juce::ScopedJuceInitialiser_GUI juce;
    BenchHost host;
    std::unique_ptr<CTaviskProcess> engine;
    std::unique_ptr<CGUI_Connected> screen;
};

void BM_RmsPassesBaseline (benchmark::State& state)
{
    const int main = (int) state.range (0);
    // With 16 main channels this gives 17, and the talkback pass below makes the eighteen meters;
    // with 2 it gives 3, four in all.
    const int metered = std::min (main, 16) + 1; // channel meters and the side chain
    auto block = sineBlock (main + 2);
    auto talkback = sineBlock (2);
    for (auto _ : state)
    {
        float total = 0.0f;
        // The last pass jumps to index main, the first side-chain channel, which follows the main
        // channels in the block. For 2 main channels the passes read channels 0, 1 and 2.
        for (int c = 0; c < metered; ++c)
            total += std::log10 (block.getRMSLevel (c == metered - 1 ? main : c, 0, kBlock));
        total += std::log10 (talkback.getRMSLevel (0, 0, kBlock));
        benchmark::DoNotOptimize (total);
    }
}
BENCHMARK (BM_RmsPassesBaseline)->Arg (2)->Arg (8)->Arg (16);

void BM_ConnectedScreenProcess (benchmark::State& state)
{
    const int main = (int) state.range (0);
    // Built before the loop, so creating the engine and the screen is not timed.
    Setup setup (main);
    auto block = sineBlock (main + 2);
    auto talkback = sineBlock (2);
    for (auto _ : state)
    {
        setup.screen->Process (block, talkback, (unsigned long) main, 2);
        // Process hands back no result here, so this barrier makes the compiler treat its memory
        // writes as needed.
        benchmark::ClobberMemory();
    }
}
BENCHMARK (BM_ConnectedScreenProcess)->Arg (2)->Arg (8)->Arg (16);
} // namespace

BENCHMARK_MAIN();

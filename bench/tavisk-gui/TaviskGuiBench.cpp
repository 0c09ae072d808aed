// Paint costs of the streaming plug-in's editor, each beside a baseline in the same run:
// - a full repaint of the plug-in editor showing the connected screen (a session connected, the
//   meters lit) at scale 1 and 2, beside filling an image of the same size;
// - the eighteen meters of the expanded 16-channel connected screen repainting at 24 Hz (their
//   41 ms timers): each meter's own paint, and each meter's region of the screen repainted as a
//   repaint() does (background artwork behind it, then the meter), one by one and merged into one
//   paint, as a share of one core.
#include "CGUI_ConnectedProbe.h"
#include "FakeMidiOutputDevices.h"
#include "TaviskPluginProcessor.h"
#include "TaviskProcessorEditor.h"

#include <CMyTransportLayer.h>
#include <guikit/AppProperties.h>
#include <nlohmann/json.hpp>

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <memory>

namespace
{
constexpr int kBlock = 512;
constexpr double kRate = 48000.0;
// A meter's timer fires every 41 ms: about 24.4 repaints per second.
constexpr double kMeterRepaintsPerSecond = 1000.0 / 41.0;

// The relay, connected at once; what is sent is dropped.
class OpenTransport : public CMyTransportLayer
{
public:
    bool Init (std::string) override { return true; }
    bool Send (std::string) override { return true; }
    bool Send (const nlohmann::json&) override { return true; }
    bool Send (std::vector<uint8_t>) override { return true; }
    bool IsConnected() const override { return true; }
    bool IsRunning() const override { return true; }
    bool ForceClose (int) override { return true; }
    bool Connect() override { return true; }
};

// A folder of its own for the settings and the companion bridge, removed afterwards.
struct PrivateFolder
{
    PrivateFolder()
    {
        char pattern[] = "/tmp/tavisk-gui-bench-XXXXXX";
        path = ::mkdtemp (pattern) != nullptr ? juce::String (pattern) : juce::String();
    }
    ~PrivateFolder()
    {
        if (path.isNotEmpty())
            juce::File (path).deleteRecursively();
    }
    juce::String path;
};

// A processor in a connected owner session with `channels` in and out, its editor open at `scale`
// (expanded when asked), and a few sine blocks rendered so that every meter shows a level.
struct Setup
{
    Setup (int channels, double scale, bool expanded)
    {
        ::setenv ("TOLVANE_SECRET_STORE", "memory", 1);
        CAppProperties::Location location;
        location.applicationName = "Tavisk";
        location.userFolder = juce::File (folder.path + "/settings-user");
        location.allUsersFolder = juce::File (folder.path + "/settings-common");
        location.allUsersMayBeWritten = false;
        CAppProperties::Configure (location);

        TaviskPluginProcessor::Options options;
        options.video.folder = (folder.path + "/").toStdString();
        options.video.infoFile = (folder.path + "/info").toStdString();
        options.video.launchCommand = { "/bin/true" };
        processor = std::make_unique<TaviskPluginProcessor> (std::move (options));
        auto layout = processor->getBusesLayout();
        const auto set = channels == 2 ? juce::AudioChannelSet::stereo() : juce::AudioChannelSet::discreteChannels (channels);
        layout.inputBuses.getReference (0) = set;
        layout.outputBuses.getReference (0) = set;
        layout.inputBuses.getReference (1) = juce::AudioChannelSet::stereo();
        processor->setBusesLayout (layout);
        processor->setRateAndBufferSizeDetails (kRate, kBlock);
        processor->prepareToPlay (kRate, kBlock);

        auto& engine = processor->GetProcess();
        engine.ConnectTransport (std::make_shared<OpenTransport>(), "wss://127.0.0.1:1/", EConnectionRole::owner, false);
        engine.GetSession().OnConnectionState (true, false);
        engine.GetSession().OnData (R"({"command":"status","active":true,"clientsCount":2,"role":"owner"})");

        CGUI_ConnectedSettings settings;
        settings.makerFolder = folder.path;
        settings.hubLookup = [] { return juce::String ("hub-bench"); };
        settings.copyToClipboard = [] (const juce::String&) {};
        settings.midiDevices = std::make_shared<FakeMidiOutputDevices>();
        editor = std::make_unique<TaviskProcessorEditor> (*processor, &processor->GetHttpClient(), settings);
        auto& screen = editor->GetConnectedScreen();
        if (expanded)
            screen.buttonClicked (&CGUI_ConnectedProbe (screen).Expand());
        editor->setSize (static_cast<int> (editor->GetBaseWidth() * scale), static_cast<int> (editor->GetBaseHeight() * scale));
        screen.timerCallback(); // the displays as the 200 ms timer fills them

        // Some incoming talkback as well, so that its meter is lit too.
        juce::AudioBuffer<float> block (processor->getTotalNumInputChannels(), kBlock);
        juce::MidiBuffer midi;
        for (int b = 0; b < 4; ++b)
        {
            for (int c = 0; c < block.getNumChannels(); ++c)
                for (int i = 0; i < kBlock; ++i)
                    block.setSample (c, i, 0.7f * std::sin (0.05f * static_cast<float> (i + b * kBlock + c)));
            processor->processBlock (block, midi);
        }
        for (int i = 0; i < CGUI_Connected::kChannelMeters; ++i)
            meters.push_back (&CGUI_ConnectedProbe (screen).ChannelMeter (i));
        meters.push_back (&CGUI_ConnectedProbe (screen).SideChainMeter());
        meters.push_back (&CGUI_ConnectedProbe (screen).TalkbackMeter());
        for (auto* meter : meters)
        {
            allMetersActive = allMetersActive && meter->m_channel.load() >= 0;
            meter->m_level.Reset (-3.0f); // a loud programme: every segment drawn
        }
    }

    ~Setup()
    {
        editor.reset();
        processor.reset();
        CAppProperties::Configure ({});
    }

    PrivateFolder folder;
    std::unique_ptr<TaviskPluginProcessor> processor;
    std::unique_ptr<TaviskProcessorEditor> editor;
    std::vector<CMeter*> meters;
    bool allMetersActive = true; // every meter has a channel (and so its repaint timer)
};

// Stops a meter benchmark whose screen does not show eighteen active meters.
bool CheckMeters (benchmark::State& state, const Setup& setup)
{
    if (setup.meters.size() == 18 && setup.allMetersActive)
        return true;
    state.SkipWithError ("the screen does not show eighteen active meters");
    return false;
}

// Scale of the benchmark's argument (in tenths).
double ScaleOf (const benchmark::State& state) { return static_cast<double> (state.range (0)) / 10.0; }

void SetPixelCounter (benchmark::State& state, int width, int height)
{
    state.counters["pixels"] = static_cast<double> (width) * height;
    state.counters["frames_per_s"] = benchmark::Counter (static_cast<double> (state.iterations()), benchmark::Counter::kIsRate);
}

// Baseline: a new image of the editor's size at that scale, filled with one colour.
void BM_FillBaseline (benchmark::State& state)
{
    const double scale = ScaleOf (state);
    const int w = static_cast<int> (TaviskProcessorEditor::kCollapsedWidth * scale);
    const int h = static_cast<int> (538 * scale);
    for (auto _ : state)
    {
        juce::Image image (juce::Image::ARGB, w, h, true);
        juce::Graphics g (image);
        g.fillAll (juce::Colour (0xff1b2330));
        benchmark::DoNotOptimize (image.getPixelData());
    }
    SetPixelCounter (state, w, h);
}
BENCHMARK (BM_FillBaseline)->Arg (10)->Arg (20)->Unit (benchmark::kMillisecond);

// The whole editor painted into a new image of its size, as a window repaints it.
void BM_ConnectedScreenFullRepaint (benchmark::State& state)
{
    Setup setup (2, ScaleOf (state), false);
    auto& editor = *setup.editor;
    if (! editor.GetConnectedScreen().isVisible())
        state.SkipWithError ("the connected screen is not showing");
    for (auto _ : state)
    {
        auto image = editor.createComponentSnapshot (editor.getLocalBounds(), true, 1.0f);
        benchmark::DoNotOptimize (image.getPixelData());
    }
    SetPixelCounter (state, editor.getWidth(), editor.getHeight());
}
BENCHMARK (BM_ConnectedScreenFullRepaint)->Arg (10)->Arg (20)->Unit (benchmark::kMillisecond);

// Adds the share of one core that one iteration (all eighteen meters once) costs at 24 Hz.
void SetCoreShare (benchmark::State& state)
{
    // rate of (iterations / repaints per second), inverted: seconds per iteration × repaints per second.
    state.counters["core_share_at_24Hz"] = benchmark::Counter (
        static_cast<double> (state.iterations()) / kMeterRepaintsPerSecond,
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Baseline: each meter's area filled with one colour, in images of the meters' sizes.
void BM_EighteenMeterAreasFillBaseline (benchmark::State& state)
{
    Setup setup (16, ScaleOf (state), true);
    if (! CheckMeters (state, setup))
        return;
    const float scale = static_cast<float> (ScaleOf (state));
    std::vector<juce::Image> images;
    for (auto* meter : setup.meters)
        images.emplace_back (juce::Image::ARGB, juce::roundToInt (meter->getWidth() * scale),
                             juce::roundToInt (meter->getHeight() * scale), true);
    for (auto _ : state)
        for (auto& image : images)
        {
            juce::Graphics g (image);
            g.fillAll (juce::Colours::black);
        }
    SetCoreShare (state);
}
BENCHMARK (BM_EighteenMeterAreasFillBaseline)->Arg (10)->Arg (20)->Unit (benchmark::kMicrosecond);

// Each meter's own paint (the 41 ms timer's repaint of the meter alone), at the screen's sizes.
void BM_EighteenMetersPaint (benchmark::State& state)
{
    Setup setup (16, ScaleOf (state), true);
    if (! CheckMeters (state, setup))
        return;
    const float scale = static_cast<float> (ScaleOf (state));
    std::vector<juce::Image> images;
    for (auto* meter : setup.meters)
        images.emplace_back (juce::Image::ARGB, juce::roundToInt (meter->getWidth() * scale),
                             juce::roundToInt (meter->getHeight() * scale), true);
    for (auto _ : state)
        for (size_t i = 0; i < images.size(); ++i)
        {
            juce::Graphics g (images[i]);
            g.addTransform (juce::AffineTransform::scale (scale));
            setup.meters[i]->paint (g);
        }
    SetCoreShare (state);
}
BENCHMARK (BM_EighteenMetersPaint)->Arg (10)->Arg (20)->Unit (benchmark::kMicrosecond);

// Each meter's region of the editor repainted as its repaint() makes a window do: everything in
// the region, back to front (the screen's background artwork, then the meter).
void BM_EighteenMeterRegionsRepaint (benchmark::State& state)
{
    Setup setup (16, ScaleOf (state), true);
    if (! CheckMeters (state, setup))
        return;
    auto& editor = *setup.editor;
    juce::Image image (juce::Image::ARGB, editor.getWidth(), editor.getHeight(), true);
    std::vector<juce::Rectangle<int>> regions;
    for (auto* meter : setup.meters)
        regions.push_back (editor.getLocalArea (meter, meter->getLocalBounds()));
    for (auto _ : state)
        for (const auto& region : regions)
        {
            juce::Graphics g (image);
            g.reduceClipRegion (region);
            editor.paintEntireComponent (g, false);
        }
    SetCoreShare (state);
}
BENCHMARK (BM_EighteenMeterRegionsRepaint)->Arg (10)->Arg (20)->Unit (benchmark::kMicrosecond);

// The same eighteen regions in one paint with their union as the clip: what a window does when
// all the meters' timers fall into one frame and it merges their dirty areas.
void BM_EighteenMeterRegionsOnePass (benchmark::State& state)
{
    Setup setup (16, ScaleOf (state), true);
    if (! CheckMeters (state, setup))
        return;
    auto& editor = *setup.editor;
    juce::Image image (juce::Image::ARGB, editor.getWidth(), editor.getHeight(), true);
    juce::RectangleList<int> regions;
    for (auto* meter : setup.meters)
        regions.add (editor.getLocalArea (meter, meter->getLocalBounds()));
    for (auto _ : state)
    {
        juce::Graphics g (image);
        g.reduceClipRegion (regions);
        editor.paintEntireComponent (g, false);
    }
    SetCoreShare (state);
}
BENCHMARK (BM_EighteenMeterRegionsOnePass)->Arg (10)->Arg (20)->Unit (benchmark::kMicrosecond);
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

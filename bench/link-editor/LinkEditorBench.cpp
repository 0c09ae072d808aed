// The link editor's costs on the message thread:
// - a full repaint of the editor at scale 1.0 and 2.0 into an image, beside drawing only the
//   background picture at the same scale (the floor of any repaint), with the fraction of a
//   60 Hz frame it takes;
// - the 400 ms display tick: an idle tick (two label texts and the beat test) and a tick that
//   sees the receiver come or go (the display refresh, which recomputes the user messages and
//   reads the process list), each as a fraction of the timer period.
#include "TolvaneLinkEditor.h"

#include "guikit/AppProperties.h"
#include "processor/TolvaneLinkProcessor.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <unistd.h>

namespace {

// A processor without plug-in wrapper (no library, no service) and its editor, made once.
struct Fixture
{
    Fixture()
    {
        const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                .getChildFile ("tolvane-link-editor-bench-" + juce::String (getpid()));
        folder.createDirectory();
        setenv ("TOLVANE_SETTINGS_DIR", folder.getFullPathName().toRawUTF8(), 1);
        setenv ("TOLVANE_LINK_MAKER_DIR", folder.getFullPathName().toRawUTF8(), 1);
        tolvane::link::CSharedMemoryIPC::setNamePrefix ("lebench" + std::to_string (getpid()) + "_");

        TolvaneLinkProcessor::Environment environment;
        environment.settingsFile = folder.getChildFile ("Preferences/Tolvane Link Dovrin.settings");
        processor = std::make_unique<TolvaneLinkProcessor> (environment);
        processor->setConnectionType (0);
        processor->setSourceIndex (4);
        processor->setRateAndBufferSizeDetails (48000.0, 256);
        processor->prepareToPlay (48000.0, 256);
        TolvaneLinkProcessor::setEditorFactory (&TolvaneLinkEditor::create);
        editor.reset (dynamic_cast<TolvaneLinkEditor*> (processor->createEditorIfNeeded()));
        editor->getUI().stopTimer(); // the benchmark runs the ticks itself
        this->folder = folder;
    }

    ~Fixture()
    {
        editor.reset();
        processor.reset();
        CAppProperties::Close();
        folder.deleteRecursively();
    }

    juce::File folder;
    std::unique_ptr<TolvaneLinkProcessor> processor;
    std::unique_ptr<TolvaneLinkEditor> editor;
};

std::unique_ptr<Fixture>& holder()
{
    static std::unique_ptr<Fixture> f;
    return f;
}

Fixture& fixture()
{
    if (holder() == nullptr)
        holder() = std::make_unique<Fixture>();
    return *holder();
}

float scaleOf (const benchmark::State& state) { return (float) state.range (0) / 10.0f; }

// Time per iteration divided by `seconds`.
benchmark::Counter fractionOf (double seconds)
{
    return benchmark::Counter (seconds, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_EditorRepaint (benchmark::State& state)
{
    auto& editor = *fixture().editor;
    const float scale = scaleOf (state);
    editor.setSize (juce::roundToInt (452 * scale), juce::roundToInt (538 * scale));
    juce::Image image (juce::Image::ARGB, editor.getWidth(), editor.getHeight(), true);
    for (auto _ : state)
    {
        juce::Graphics g (image);
        editor.paintEntireComponent (g, true);
        benchmark::DoNotOptimize (image.getPixelAt (10, 10));
    }
    state.counters["frame60_fraction"] = fractionOf (1.0 / 60.0);
}
BENCHMARK (BM_EditorRepaint)->Arg (10)->Arg (20)->Unit (benchmark::kMicrosecond);

void BM_BackgroundPictureOnly (benchmark::State& state)
{
    // The main component's own paint (panel colour and picture) without any child.
    auto& ui = fixture().editor->getUI();
    const float scale = scaleOf (state);
    juce::Image image (juce::Image::ARGB, juce::roundToInt (452 * scale), juce::roundToInt (538 * scale), true);
    for (auto _ : state)
    {
        juce::Graphics g (image);
        g.addTransform (juce::AffineTransform::scale (scale));
        ui.paint (g);
        benchmark::DoNotOptimize (image.getPixelAt (10, 10));
    }
    state.counters["frame60_fraction"] = fractionOf (1.0 / 60.0);
}
BENCHMARK (BM_BackgroundPictureOnly)->Arg (10)->Arg (20)->Unit (benchmark::kMicrosecond);

void BM_DisplayTickIdle (benchmark::State& state)
{
    auto& ui = fixture().editor->getUI();
    for (auto _ : state)
        ui.timerCallback();
    state.counters["period_fraction"] = fractionOf (TolvaneLinkUI::kTimerMs / 1000.0);
}
BENCHMARK (BM_DisplayTickIdle)->Unit (benchmark::kMicrosecond);

void BM_DisplayTickWithRefresh (benchmark::State& state)
{
    auto& ui = fixture().editor->getUI();
    for (auto _ : state)
    {
        ui.timerCallback();
        ui.UpdateDisplay(); // what a tick adds when the receiver comes or goes
    }
    state.counters["period_fraction"] = fractionOf (TolvaneLinkUI::kTimerMs / 1000.0);
}
BENCHMARK (BM_DisplayTickWithRefresh)->Unit (benchmark::kMicrosecond);

} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    holder().reset(); // before JUCE shuts down
    return 0;
}

// TestPluginHost: loads one VST3 plug-in, restores a state, feeds it a generated tone, a ramp or
// an audio file in real time and prints its input and output levels and its state once a
// report period, until the time is up or SIGINT/SIGTERM arrives.
#include "HostOptions.h"
#include "PluginRunner.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <X11/Xlib.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>

namespace {

std::atomic<bool> stopRequested { false };

void onSignal (int) { stopRequested.store (true); }

// JUCE installs its X error handlers only inside a JUCEApplication, which this host is not;
// without a window manager some window hints name atoms that do not exist. Report, don't exit.
int reportXError (Display*, XErrorEvent* event)
{
    std::fprintf (stderr, "TestPluginHost: X error %d for request %d ignored\n", (int) event->error_code, (int) event->request_code);
    return 0;
}

// A window for the plug-in's editor.
class EditorWindow : public juce::DocumentWindow
{
public:
    explicit EditorWindow (juce::AudioProcessorEditor* editor)
        : DocumentWindow ("TestPluginHost", juce::Colours::black, DocumentWindow::closeButton)
    {
        setUsingNativeTitleBar (false);
        setContentOwned (editor, true);
        setVisible (true);
    }
    void closeButtonPressed() override { stopRequested.store (true); }
};

} // namespace

int main (int argc, char** argv)
{
    std::string error;
    const auto options = parseHostOptions (argc, argv, error);
    if (! options)
    {
        std::fprintf (stderr, "TestPluginHost: %s\n%s", error.c_str(), hostUsage());
        return 2;
    }

    std::signal (SIGINT, onSignal);
    std::signal (SIGTERM, onSignal);
    if (options->editor)
    {
        XInitThreads();
        XSetErrorHandler (reportXError);
    }

    const juce::ScopedJuceInitialiser_GUI juce;
    int exitCode = 0;
    {
        PluginRunner runner (*options);
        if (! runner.load (error))
        {
            std::fprintf (stderr, "TestPluginHost: %s\n", error.c_str());
            return 1;
        }

        for (const auto& [name, text] : options->parameters)
        {
            juce::AudioProcessorParameter* found = nullptr;
            for (auto* parameter : runner.instance()->getParameters())
                if (parameter->getName (256) == juce::String::fromUTF8 (name.c_str()))
                    found = parameter;
            if (found == nullptr)
            {
                std::fprintf (stderr, "TestPluginHost: no parameter named %s\n", name.c_str());
                return 1;
            }
            // The parameter's own text form ("3" for a step of an integer parameter).
            found->setValueNotifyingHost (found->getValueForText (juce::String::fromUTF8 (text.c_str())));
            std::printf ("TestPluginHost: parameter %s set to %s\n", name.c_str(), found->getCurrentValueAsText().toRawUTF8());
            std::fflush (stdout);
        }

        if (options->printEditorSize)
        {
            // Created without a window: the size the plug-in asks for.
            std::unique_ptr<juce::AudioProcessorEditor> editor (runner.instance()->hasEditor() ? runner.instance()->createEditor() : nullptr);
            if (editor != nullptr)
                std::printf ("TestPluginHost: editor size %dx%d\n", editor->getWidth(), editor->getHeight());
            else
                std::printf ("TestPluginHost: no editor\n");
            std::fflush (stdout);
        }

        if (options->listParameters)
        {
            const auto& parameters = runner.instance()->getParameters();
            std::printf ("TestPluginHost: %d parameters\n", parameters.size());
            for (int i = 0; i < parameters.size(); ++i)
                std::printf ("TestPluginHost: parameter %d: %s\n", i, parameters[i]->getName (256).toRawUTF8());
            std::fflush (stdout);
        }

        std::unique_ptr<EditorWindow> window;
        if (options->editor && runner.instance()->hasEditor())
            window = std::make_unique<EditorWindow> (runner.instance()->createEditorIfNeeded());

        std::printf ("TestPluginHost: running %s (%d in, %d out, %.0f Hz, %d samples)\n", runner.instance()->getName().toRawUTF8(),
                     runner.instance()->getTotalNumInputChannels(), runner.instance()->getTotalNumOutputChannels(),
                     options->sampleRate, options->blockSize);
        std::fflush (stdout);
        runner.start();

        const auto begin = std::chrono::steady_clock::now();
        auto nextReport = begin + std::chrono::milliseconds (options->reportMs);
        long long blocksReported = 0;
        while (! stopRequested.load())
        {
            juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
            const auto now = std::chrono::steady_clock::now();
            if (now >= nextReport)
            {
                nextReport += std::chrono::milliseconds (options->reportMs);
                const auto levels = runner.takeLevels();
                blocksReported += levels.blocks;
                const double t = std::chrono::duration<double> (now - begin).count();
                std::printf ("t=%.2f blocks=%lld in_rms=%.4f out_rms=%.4f out_peak=%.4f state=%s\n", t,
                             static_cast<long long> (levels.blocks), levels.inputRms, levels.outputRms, levels.outputPeak,
                             runner.stateText().c_str());
                std::fflush (stdout);
            }
            // A loaded machine may play fewer blocks in that time than a caller needs to judge.
            if (options->seconds > 0.0 && now - begin >= std::chrono::duration<double> (options->seconds)
                && blocksReported >= options->minBlocks)
                break;
        }
        runner.stop();
        window.reset();
        if (! options->saveState.empty())
        {
            const auto state = runner.componentState();
            if (! juce::File (juce::String::fromUTF8 (options->saveState.c_str())).replaceWithData (state.getData(), state.getSize()))
            {
                std::fprintf (stderr, "TestPluginHost: cannot write %s\n", options->saveState.c_str());
                exitCode = 1;
            }
        }
    }
    std::printf ("TestPluginHost: stopped\n");
    std::fflush (stdout);
    return exitCode;
}

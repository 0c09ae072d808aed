// The smallest plug-in of the build tree: proves that a VST3 made on the shared JUCE library
// loads and processes. Doubles its input.
#include <juce_audio_processors/juce_audio_processors.h>

namespace {

// Processes each sample on its own, with no state between blocks, so there is nothing to prepare,
// release or save. The class is local to this file and reaches the plug-in wrapper through
// createPluginFilter().
class SmokeProcessor final : public juce::AudioProcessor
{
public:
    SmokeProcessor()
        : AudioProcessor (BusesProperties().withInput ("Input", juce::AudioChannelSet::stereo())
                                           .withOutput ("Output", juce::AudioChannelSet::stereo()))
    {
    }

    using AudioProcessor::processBlock;
    const juce::String getName() const override { return "TolvaneSmoke"; }
    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    // Scales the buffer in place: 0.25 becomes 0.5. The hosting test expects exactly this factor,
    // so the two must change together.
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) override { buffer.applyGain (2.0f); }
    double getTailLengthSeconds() const override { return 0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    // One program is reported although there are none to choose from, because some hosts cope
    // badly with a count of zero.
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    // Writes nothing, so a host that saves the plug-in's state gets an empty block, and
    // setStateInformation() ignores what it is given.
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}
};

} // namespace

// The entry point that JUCE's plug-in wrapper calls by this exact name for each new instance. The
// wrapper owns the returned object and deletes it.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new SmokeProcessor();
}

// Proves the JUCE stack of this build tree: an audio processor processed headless, and a
// component painted with a look-and-feel into an image that tests can probe.
#include "testkit/GuiTestSupport.h"
#include "testkit/JuceTestSupport.h"
#include "testkit/TempDir.h"

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

namespace {

// Just enough of an AudioProcessor to be constructed. Its fixed gain keeps no state between
// blocks, so each expected sample follows from its input alone.
class HalfGainProcessor final : public juce::AudioProcessor
{
public:
    HalfGainProcessor()
        : AudioProcessor (BusesProperties().withInput ("Input", juce::AudioChannelSet::stereo())
                                           .withOutput ("Output", juce::AudioChannelSet::stereo()))
    {
    }

    using AudioProcessor::processBlock;
    const juce::String getName() const override { return "HalfGain"; }
    // Ignores the rate and block size and only records the call, which the test checks.
    void prepareToPlay (double, int) override { prepared = true; }
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) override { buffer.applyGain (0.5f); }
    double getTailLengthSeconds() const override { return 0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}

    bool prepared = false;
};

// Paints one colour looked up through the look-and-feel and one fixed colour, so a probe can tell
// which of the two drew a pixel.
class Swatch final : public juce::Component
{
public:
    void paint (juce::Graphics& g) override
    {
        g.fillAll (getLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId));
        g.setColour (juce::Colours::red);
        // Covers x and y from 10 to 29, leaving a background border that tests can probe.
        g.fillRect (10, 10, 20, 20);
    }
};

} // namespace

TEST (JuceStack, ProcessorRunsHeadlessWithStereoBuses)
{
    HalfGainProcessor processor;
    EXPECT_EQ (processor.getTotalNumInputChannels(), 2);
    EXPECT_EQ (processor.getTotalNumOutputChannels(), 2);
    // Stores the rate and block size in the base class, which the prepareToPlay() override does
    // not do.
    processor.setRateAndBufferSizeDetails (48000.0, 64);
    processor.prepareToPlay (48000.0, 64);
    EXPECT_TRUE (processor.prepared);

    juce::AudioBuffer<float> buffer (2, 64);
    // A rising ramp on the left and its negative on the right make swapped channels or shifted
    // samples visible. Sample 32 is 0.5 and -0.5, and must come out as 0.25 and -0.25.
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 64; ++i)
            buffer.setSample (ch, i, static_cast<float> (i) / 64.0f * (ch == 0 ? 1.0f : -1.0f));
    juce::MidiBuffer midi;
    processor.processBlock (buffer, midi);
    for (int i = 0; i < 64; ++i)
    {
        EXPECT_FLOAT_EQ (buffer.getSample (0, i), 0.5f * static_cast<float> (i) / 64.0f);
        EXPECT_FLOAT_EQ (buffer.getSample (1, i), -0.5f * static_cast<float> (i) / 64.0f);
    }
}

TEST (JuceStack, ComponentSnapshotIsProbeableAndStable)
{
    juce::LookAndFeel_V4 lookAndFeel;
    lookAndFeel.setColour (juce::ResizableWindow::backgroundColourId, juce::Colour (0xff102030));
    Swatch swatch;
    // The component does not own the look-and-feel. Declaring lookAndFeel before swatch makes it
    // outlive the component, even when an ASSERT leaves the test early.
    swatch.setLookAndFeel (&lookAndFeel);
    swatch.setSize (40, 40);

    const auto image = testkit::snapshot (swatch);
    ASSERT_EQ (image.getWidth(), 40);
    // (2, 2) lies outside the red square and shows the look-and-feel's colour; (15, 15) lies
    // inside it. Both values are ARGB with full alpha.
    EXPECT_EQ (testkit::pixelAt (image, 2, 2), 0xff102030u);
    EXPECT_EQ (testkit::pixelAt (image, 15, 15), 0xffff0000u);

    // At scale 2 the 40-pixel component gives 80 pixels and the square covers 20 to 59, so (30,
    // 30) is the same spot as (15, 15) before.
    const auto doubled = testkit::snapshot (swatch, 2.0f);
    EXPECT_EQ (doubled.getWidth(), 80);
    EXPECT_EQ (testkit::pixelAt (doubled, 30, 30), 0xffff0000u);

    testkit::TempDir dir ("snapshot");
    ASSERT_TRUE (testkit::writePng (image, dir.file ("a.png")));
    // Paints the component afresh instead of reusing the image, so equal files show that both the
    // painting and the PNG encoding are repeatable.
    ASSERT_TRUE (testkit::writePng (testkit::snapshot (swatch), dir.file ("b.png")));
    EXPECT_EQ (testkit::readFile (dir.file ("a.png")), testkit::readFile (dir.file ("b.png")));
    swatch.setLookAndFeel (nullptr);
}

TEST (JuceStack, MessageLoopRunsPostedCalls)
{
    bool called = false;
    // This only queues the call. It runs on this same thread once the loop below dispatches it, so
    // a plain bool is enough.
    juce::MessageManager::callAsync ([&] { called = true; });
    EXPECT_TRUE (testkit::runMessageLoopUntil ([&] { return called; }, std::chrono::seconds (5)));
}

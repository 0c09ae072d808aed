// Loads the smoke VST3 through JUCE's VST3 hosting and processes a block with it.
#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

TEST (PluginHosting, SmokeVst3LoadsAndProcesses)
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, juce::String::fromUTF8 (TOLVANE_SMOKE_VST3));
    // An ASSERT, because the lines below read found[0]. A file that offers no type or several
    // fails here, with its path in the message.
    ASSERT_EQ (found.size(), 1) << TOLVANE_SMOKE_VST3;
    EXPECT_EQ (found[0]->name, "TolvaneSmoke");

    juce::String error;
    auto instance = format.createInstanceFromDescription (*found[0], 48000.0, 64, error);
    // A failed load returns null and puts the reason in error, which the message prints.
    ASSERT_NE (instance, nullptr) << error;
    // The two channels in and out and the 64 samples match the buffer built below.
    instance->setPlayConfigDetails (2, 2, 48000.0, 64);
    instance->prepareToPlay (48000.0, 64);

    juce::AudioBuffer<float> buffer (2, 64);
    for (int i = 0; i < 64; ++i)
    {
        // Different values per channel show a swap. Doubling gives 0.5 and -0.25, both exact in
        // binary floating point.
        buffer.setSample (0, i, 0.25f);
        buffer.setSample (1, i, -0.125f);
    }
    juce::MidiBuffer midi;
    instance->processBlock (buffer, midi);
    EXPECT_FLOAT_EQ (buffer.getSample (0, 10), 0.5f);
    EXPECT_FLOAT_EQ (buffer.getSample (1, 63), -0.25f);
    instance->releaseResources();
}

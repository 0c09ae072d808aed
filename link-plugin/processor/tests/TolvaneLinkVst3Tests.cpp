// The link processor behind JUCE's VST3 hosting: the layouts a host may ask for and the audio path.
#include "testkit/TempDir.h"

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>
#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

namespace {

// The probe runs with an empty maker's folder of its own: it must neither load an installed
// link library nor start an installed service, and it writes its settings privately.
class PrivateLinkEnvironment final : public ::testing::Environment
{
public:
    // Runs once before the first test, so the variables are in place when loadProbe brings the
    // plug-in into this same process. Setting them after that could come too late for anything the
    // plug-in reads while loading.
    void SetUp() override
    {
        folder = std::make_unique<testkit::TempDir> ("link-vst3");
        ::mkdir (folder->file ("maker").c_str(), 0700);
        ::mkdir (folder->file ("settings").c_str(), 0700);
        ::setenv ("TOLVANE_LINK_MAKER_DIR", folder->file ("maker").c_str(), 1);
        ::setenv ("TOLVANE_SETTINGS_DIR", folder->file ("settings").c_str(), 1);
        ::setenv ("TOLVANE_LINK_SEGMENT_PREFIX", ("vst3probe" + std::to_string (::getpid()) + "_").c_str(), 1);
    }

    void TearDown() override { folder.reset(); }

private:
    std::unique_ptr<testkit::TempDir> folder;
};

// Being initialised at namespace scope, this registers the environment before main starts the
// tests. GoogleTest takes ownership of the object, so nothing here deletes it.
const auto* const privateLinkEnvironment = ::testing::AddGlobalTestEnvironment (new PrivateLinkEnvironment());

using S = juce::AudioChannelSet;

std::unique_ptr<juce::AudioPluginInstance> loadProbe()
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, juce::String::fromUTF8 (TOLVANE_LINK_PROBE_VST3));
    // No type found, or more than one, gives null, which each test turns into a failure that
    // prints the path.
    if (found.size() != 1)
        return nullptr;

    // The error text is dropped; a failed creation shows up only as a null instance.
    juce::String error;
    return format.createInstanceFromDescription (*found[0], 48000.0, 64, error);
}

juce::AudioProcessor::BusesLayout busesOf (const S& in, const S& out)
{
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (in);
    layout.outputBuses.add (out);
    return layout;
}

TEST (TolvaneLinkVst3, OffersStereoAndTheAcceptedSurroundLayoutsOnly)
{
    auto instance = loadProbe();
    ASSERT_NE (instance, nullptr) << TOLVANE_LINK_PROBE_VST3;
    ASSERT_EQ (instance->getBusCount (true), 1);
    ASSERT_EQ (instance->getBusCount (false), 1);
    EXPECT_EQ (instance->getBus (true, 0)->getCurrentLayout(), S::stereo());

    EXPECT_FALSE (instance->setBusesLayout (busesOf (S::mono(), S::stereo())));
    // Both sides are surround here, but six channels in and five out do not match.
    EXPECT_FALSE (instance->setBusesLayout (busesOf (S::create5point1(), S::create5point0())));
    EXPECT_TRUE (instance->setBusesLayout (busesOf (S::create5point1(), S::create5point1())));
    // The channel count shows that the accepted layout was really applied, not just answered with
    // true.
    EXPECT_EQ (instance->getTotalNumInputChannels(), 6);
    EXPECT_TRUE (instance->setBusesLayout (busesOf (S::mono(), S::mono())));
    EXPECT_EQ (instance->getTotalNumInputChannels(), 1);
}

TEST (TolvaneLinkVst3, PassesAudioThrough)
{
    auto instance = loadProbe();
    ASSERT_NE (instance, nullptr) << TOLVANE_LINK_PROBE_VST3;
    instance->prepareToPlay (48000.0, 64);

    juce::AudioBuffer<float> buffer (2, 64);
    for (int i = 0; i < 64; ++i)
    {
        // Each channel has its own value, so swapped or mixed channels would show. Both values are
        // exact in binary floating point.
        buffer.setSample (0, i, 0.25f);
        buffer.setSample (1, i, -0.125f);
    }
    juce::MidiBuffer midi;
    // The buffer is input and output at once: the block is processed in place.
    instance->processBlock (buffer, midi);
    EXPECT_FLOAT_EQ (buffer.getSample (0, 10), 0.25f);
    EXPECT_FLOAT_EQ (buffer.getSample (1, 63), -0.125f);
    instance->releaseResources();
}

} // namespace

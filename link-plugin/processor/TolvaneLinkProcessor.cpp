#include "processor/TolvaneLinkProcessor.h"

#include "processor/HostName.h"
#include "routing/BusLayoutAcceptance.h"
#include "routing/ChannelRouting.h"

#include <cstdio>

TolvaneLinkProcessor::TolvaneLinkProcessor()
    : TolvaneLinkProcessor (linkPluginNameDovrin)
{
}

TolvaneLinkProcessor::TolvaneLinkProcessor (const juce::String& name)
    : TolvaneLinkProcessor (name, getHostName())
{
}

TolvaneLinkProcessor::TolvaneLinkProcessor (const juce::String& name, const juce::String& host)
    : AudioProcessorRouting (BusesProperties().withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                              .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      pluginName (name),
      hostName (host)
{
    chooseTables (hostName);
    application = linkApplicationFromName (getName());
    updateLayoutText();
}

TolvaneLinkProcessor::~TolvaneLinkProcessor()
{
    // From here on a late link event must not reach the timer.
    linkRefreshArmer.close();
    stopTimer();
}

juce::String TolvaneLinkProcessor::getHostName()
{
    return hostNameFromDescription (juce::PluginHostType().getHostDescription(),
                                    juce::File::getSpecialLocation (juce::File::hostApplicationPath));
}

void TolvaneLinkProcessor::TolvaneLinkAPI_Callback (void* userData, std::int32_t reason,
                                                    std::int32_t subreason, std::int64_t value) noexcept
{
    // Called on the library's threads: schedule the refresh, never call back into the library.
    if (auto* processor = static_cast<TolvaneLinkProcessor*> (userData))
    {
        try
        {
            processor->linkRefreshArmer.arm();
        }
        catch (...)
        {
            // Out of memory or a broken mutex: the refresh is lost, the library's thread goes on.
        }
    }

    std::printf ("%d : %d : %lld\n", static_cast<int> (reason), static_cast<int> (subreason),
                 static_cast<long long> (value));
    std::fflush (stdout);
}

juce::String TolvaneLinkProcessor::getLayoutText() const
{
    const std::lock_guard<std::mutex> guard (displayLock);
    return layoutText;
}

bool TolvaneLinkProcessor::isLayoutSupported() const
{
    const std::lock_guard<std::mutex> guard (displayLock);
    return layoutFound;
}

juce::String TolvaneLinkProcessor::getUserMessage() const
{
    return isLayoutSupported() ? juce::String() : juce::String (unsupportedLayoutMessage);
}

TolvaneLinkProcessor::TrackChannelFields TolvaneLinkProcessor::getTrackChannelFields() const
{
    const std::lock_guard<std::mutex> guard (displayLock);
    return trackChannelFields;
}

const juce::String TolvaneLinkProcessor::getName() const
{
    return pluginName;
}

void TolvaneLinkProcessor::prepareToPlay (double sampleRate, int)
{
    internalPrepareToPlay();
    updateConnection (sampleRate);
    updateLayoutText();
}

void TolvaneLinkProcessor::updateConnection (double sampleRate)
{
    const std::lock_guard<std::mutex> guard (displayLock);
    trackChannelFields.numInputChannels = getTotalNumInputChannels();
    trackChannelFields.numOutputChannels = getTotalNumOutputChannels();
    trackChannelFields.inputChannelFormat = toInt (getInputMultiChannelFormat());
    trackChannelFields.sampleRate = static_cast<std::int32_t> (sampleRate); // whole hertz, fraction dropped
}

void TolvaneLinkProcessor::updateLayoutText()
{
    const auto text = findLayoutText (getMultiChannelDataMap(), getTotalNumInputChannels(), getInputMultiChannelFormat());

    const std::lock_guard<std::mutex> guard (displayLock);
    layoutFound = text.has_value();
    layoutText = text.value_or (unknownLayoutText);
}

void TolvaneLinkProcessor::releaseResources() {}

bool TolvaneLinkProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    return isLinkBusLayoutAccepted (application, layouts.getMainInputChannelSet(), layouts.getMainOutputChannelSet());
}

void TolvaneLinkProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    // Audio passes through; outputs without an input of their own stay silent.
    for (auto channel = getTotalNumInputChannels(); channel < getTotalNumOutputChannels(); ++channel)
        buffer.clear (channel, 0, buffer.getNumSamples());
}

void TolvaneLinkProcessor::timerCallback()
{
    stopTimer(); // one shot per batch of link events
    ++linkRefreshCount;
}

double TolvaneLinkProcessor::getTailLengthSeconds() const { return 0.0; }
bool TolvaneLinkProcessor::acceptsMidi() const { return false; }
bool TolvaneLinkProcessor::producesMidi() const { return false; }
juce::AudioProcessorEditor* TolvaneLinkProcessor::createEditor() { return nullptr; }
bool TolvaneLinkProcessor::hasEditor() const { return false; }
int TolvaneLinkProcessor::getNumPrograms() { return 1; }
int TolvaneLinkProcessor::getCurrentProgram() { return 0; }
void TolvaneLinkProcessor::setCurrentProgram (int) {}
const juce::String TolvaneLinkProcessor::getProgramName (int) { return {}; }
void TolvaneLinkProcessor::changeProgramName (int, const juce::String&) {}
void TolvaneLinkProcessor::getStateInformation (juce::MemoryBlock&) {}
void TolvaneLinkProcessor::setStateInformation (const void*, int) {}

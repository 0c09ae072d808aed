#pragma once
// The link plug-in's processor: stereo in and out, passes its audio through, tells the link
// which channel order its input has and shows the label of that order.
#include "processor/LinkProduct.h"
#include "processor/TimerArmer.h"
#include "routing/ChannelRouting.h"
#include "routing/AudioProcessorRouting.h"

#include <atomic>
#include <cstdint>
#include <mutex>

class TolvaneLinkProcessor : public AudioProcessorRouting,
                             private juce::Timer
{
public:
    // The input and output figures that the processor sends in its track record.
    struct TrackChannelFields
    {
        std::int32_t numInputChannels = 0;  // total input channels
        std::int32_t numOutputChannels = 0; // total output channels
        std::int32_t inputChannelFormat = toInt (MultiChannelFormats::Stereo); // input's channel order
        std::int32_t sampleRate = 0;        // whole hertz
    };

    // The message shown while the input's channel order has no label.
    static constexpr const char* unsupportedLayoutMessage = "Speakers layout is not supported.";

    // The delay between a change reported by the link and the processor's refresh.
    static constexpr int linkRefreshDelayMs = 100;

    // The plug-in "Tolvane Link Dovrin" in the host that loaded it.
    TolvaneLinkProcessor();

    // A processor named `pluginName` (its product follows from the name) in the host that loaded it.
    explicit TolvaneLinkProcessor (const juce::String& pluginName);

    // A processor named `pluginName` that takes its host to be `hostName`.
    TolvaneLinkProcessor (const juce::String& pluginName, const juce::String& hostName);

    ~TolvaneLinkProcessor() override;

    // JUCE's description of the host, or the host executable's file name when JUCE has none.
    static juce::String getHostName();

    // The link library's callback; `userData` is the processor. Safe on any thread: it only
    // schedules a refresh and prints the event.
    static void TolvaneLinkAPI_Callback (void* userData, std::int32_t reason, std::int32_t subreason, std::int64_t value) noexcept;

    // The product this instance serves (a LinkApplication number).
    std::int32_t getApplication() const noexcept { return application; }

    // The host name the processor was built for.
    const juce::String& getHostNameInUse() const noexcept { return hostName; }

    // The label of the input's channel order, "N.A." when it has none.
    juce::String getLayoutText() const;

    // True when the last preparation found a label for the input's channel order.
    bool isLayoutSupported() const;

    // The user message due to the input layout, empty when there is none.
    juce::String getUserMessage() const;

    // The track-record figures of the last preparation.
    TrackChannelFields getTrackChannelFields() const;

    // Number of refreshes run after link events (message thread).
    int getLinkRefreshCount() const noexcept { return linkRefreshCount.load(); }

    // True while a refresh after a link event is waiting (message thread).
    bool isLinkRefreshScheduled() const noexcept { return isTimerRunning(); }

    // juce::AudioProcessor
    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;
    using AudioProcessor::processBlock;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

private:
    void timerCallback() override;
    void updateConnection (double sampleRate);
    void updateLayoutText();

    const juce::String pluginName;
    const juce::String hostName;
    std::int32_t application = linkApplicationNone;

    mutable std::mutex displayLock; // the preparation writes, the window and link code read
    TrackChannelFields trackChannelFields;
    juce::String layoutText { unknownLayoutText };
    bool layoutFound = false;

    std::atomic<int> linkRefreshCount { 0 };
    TimerArmer linkRefreshArmer { *this, linkRefreshDelayMs };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TolvaneLinkProcessor)
};

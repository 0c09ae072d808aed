#pragma once
// The link plug-in's processor. On a DAW track it sends: it registers its track with the link
// service and writes every block into its record of the source's shared segment. Inside the
// product's host application it receives: it mixes every sender of the source into its output.
// It also works out which sources are taken and which user message applies, and saves its role,
// source and mute with the host's session.
#include "processor/LinkDisplayListener.h"
#include "processor/LinkProduct.h"
#include "processor/LinkOccupancy.h"
#include "processor/LinkProcessHelper.h"
#include "processor/LinkRecovery.h"
#include "processor/LinkSettings.h"
#include "processor/TimerArmer.h"
#include "processor/TolvaneLinkAPIWrapper.h"
#include "routing/ChannelRouting.h"
#include "routing/AudioProcessorRouting.h"

#include <CSharedMemoryIPC.h>
#include <LinkReceiver.h>
#include <LinkSender.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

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

        bool operator== (const TrackChannelFields& other) const noexcept
        {
            return numInputChannels == other.numInputChannels && numOutputChannels == other.numOutputChannels
                && inputChannelFormat == other.inputChannelFormat && sampleRate == other.sampleRate;
        }
    };

    // Where a processor runs and what it may reach; the defaults are those of a loaded plug-in.
    struct Environment
    {
        juce::String pluginName { linkPluginNameDovrin };        // selects the product
        std::optional<juce::String> hostName;                    // default: detected
        std::optional<WrapperType> wrapperType;                  // default: JUCE's for this build
        std::string makerFolder;                                 // default: linkMakerFolder()
        std::shared_ptr<LinkProcessHelper> processHelper;        // default: the system's
        std::optional<juce::File> settingsFile;                  // default: LinkSettings::defaultFile()
        int serviceWaitSeconds = 2;                              // wait between service checks
    };

    // Makes the editor of a processor; the plug-in installs one, a bare processor has no editor.
    using EditorFactory = juce::AudioProcessorEditor* (*) (TolvaneLinkProcessor&);

    // The message shown while the input's channel order has no label.
    static constexpr const char* unsupportedLayoutMessage = "Speakers layout is not supported.";

    // The delay between a change reported by the link and the processor's refresh.
    static constexpr int linkRefreshDelayMs = 100;

    // While the link service is out of reach, or an attach failed, the refresh runs again after
    // this long (a long outage backs off from here, see LinkRecovery).
    static constexpr int linkRetryDelayMs = 1000;

    // After the service came back, a sender that did not hold its source before waits this long
    // before it registers, so that the instance that held the source gets it back first.
    static constexpr int linkHolderHeadStartMs = 3000;

    // No second start of the service while one this process made may still be coming up.
    static constexpr int linkServiceStartGraceMs = 3000;

    // The constructor waits this long for its first handle: a service that answers binds within
    // it; past it the instance goes on unbound and the handle comes on the recovery worker.
    static constexpr int linkFirstBindWaitMs = 500;

    // The destructor waits this long for its handle to be closed (its track unregistered); past
    // it the handle is closed on the recovery worker after the instance is gone.
    static constexpr int linkCloseWaitMs = 500;

    // The plug-in "Tolvane Link Dovrin" in the host that loaded it.
    TolvaneLinkProcessor();

    // A processor named `pluginName` (its product follows from the name) in the host that loaded it.
    explicit TolvaneLinkProcessor (const juce::String& pluginName);

    // A processor named `pluginName` that takes its host to be `hostName`.
    TolvaneLinkProcessor (const juce::String& pluginName, const juce::String& hostName);

    // A processor in `environment`.
    explicit TolvaneLinkProcessor (const Environment& environment);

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

    // True while a refresh after a link event, or a retry while the service is out of reach, is
    // waiting (message thread).
    bool isLinkRefreshScheduled() const noexcept { return isTimerRunning(); }

    //==============================================================================
    // Link state. Message thread or the host's prepare/state thread.

    // Makes registration and segment attachment match product, source, role, block size, rate
    // and channels. True when attached, or detached on purpose; false when an attach failed or
    // is not possible yet.
    bool UpdateConnection();
    // The segment's session name ("PVTLLinkDovrin0"), empty without product, source or role.
    std::string GetSessionName() const;
    // The track name reported to the service: the host's, else one generated for this process.
    juce::String getTrackName();
    // The product's host application ("DOVRIN"), empty for none.
    juce::String getApplicationName() const;
    // Refreshes the occupied sources and the user messages from the service.
    void updateSourcesOccupiedState();
    // Whether source `key` is taken for this instance.
    bool isThisOffsetOccupied (const int& key);
    // Recomputes the user messages.
    void updateUserMessageStates();
    // Sends the stored track name to the service when it changed.
    void updateTrackProperties();
    // Reads the offline-render setting.
    bool isDisableOnOfflineBounceEnabled();
    // The menu item "Disable on offline bounce": flips the setting and caches it.
    void toggleDisableOnOfflineBounce();

    // Selects the role: -1 none, 0 sending, 1 receiving (the caller then updates the connection).
    void setConnectionType (int type);
    // The role.
    int getConnectionType() const;
    // Selects the source key, -1 for none (the caller then updates the connection).
    void setSourceIndex (int key);
    // The selected source key.
    int getSourceIndex() const;
    // Mutes the sending instance's local output.
    void setMute (bool mute) noexcept { m_mute.store (mute); }
    // Whether the local output is muted.
    bool isMuted() const noexcept { return m_mute.load(); }

    // The result of the last registration, -1000 when none since the last reset.
    int getLastAddResult() const;
    // Source key to taken, as of the last refresh.
    std::map<int, bool> getOccupiedSources() const;
    // User message number to active, as of the last computation.
    std::map<int, bool> getUserMessageStates() const;
    // The lowest active user message, 0 when none.
    int getActiveUserMessage() const;
    // A copy of this instance's track record.
    TrackInfo_t getTrackInfo() const;
    // True while the link library is bound.
    bool isLinkLibraryLoaded() const;
    // The segment attachment: 0 detached, 1 sending, 2 receiving.
    int getLinkMode() const noexcept { return m_sharedMemory.mode(); }
    // The wrapper type the processor acts on.
    WrapperType getLinkWrapperType() const noexcept { return m_wrapperType; }
    // The source key to link offset map of the current product.
    std::map<int, int> getSourceOffsets() const;
    // The settings file's location.
    juce::File getSettingsFile() const { return m_settings.file(); }

    //==============================================================================
    // What the editor reads and writes (message thread).

    // Chooses how every processor of this process makes its editor (null: none).
    static void setEditorFactory (EditorFactory factory) noexcept;
    // The block size of the last preparation.
    int getBlockSize() const;
    // True while a receiving instance keeps the segment's receiver beat fresh.
    bool isReceiverAlive() const { return m_sharedMemory.isReceiverBeatFresh(); }
    // The offline-render switch as the audio thread reads it.
    bool isOfflineBounceDisabled() const noexcept { return m_disableOnOfflineBounce.load(); }
    // Fills the track record's client kind, host name and track name, as an opening editor does.
    void fillTrackRecordIdentity();
    // The lock of the message table, held while a display reads it.
    std::recursive_mutex& getApiMutex() const noexcept { return m_apiMutex; }

    //==============================================================================
    // juce::AudioProcessor
    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;
    using AudioProcessor::processBlock;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    void setNonRealtime (bool isNonRealtime) noexcept override;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    void updateTrackProperties (const TrackProperties& properties) override;

private:
    void timerCallback() override;
    void refreshWithin (int delayMs);
    void refreshWithinFromAnyThread (int delayMs);
    void refreshLink();
    bool recoverLink();
    bool registerAgainIfPending();
    int registerTrack (const TrackChannelFields& shape);
    bool holdsSelectedSource() const;
    bool isAddHeldOff() const;
    int nextRetryDelayMs (bool heldOff) const;
    void startLinkService (const Environment& environment);
    void fillTrackRecord();
    void updateTrackChannelFields (double sampleRate);
    void updateLayoutText();
    TrackChannelFields currentShape() const;
    bool isMessageActive (int message) const;
    LinkOccupancyView occupancyView() const;
    void unregisterTrack();
    void releaseSettings();
    enum class DisplayEvent { linkRefreshed, changed, trackName };
    void notifyDisplay (DisplayEvent event, const juce::String& text = {});
    void deliverToDisplay (DisplayEvent event, const juce::String& text);

    const juce::String pluginName;
    const juce::String hostName;
    const WrapperType m_wrapperType;
    std::int32_t application = linkApplicationNone;

    mutable std::mutex displayLock; // the preparation writes, the window and link code read
    TrackChannelFields trackChannelFields;
    juce::String layoutText { unknownLayoutText };
    bool layoutFound = false;

    std::map<int, int> m_sourceOffsets;
    mutable std::recursive_mutex m_apiMutex;        // library calls, occupancy and message tables
    std::map<int, bool> m_occupiedSources;
    TrackInfo_t m_trackInfo {};
    TolvaneLinkAPIWrapper m_api;
    std::atomic<bool> m_mute { false };
    int m_sourceIndex = -1;
    int m_blockSize = 0;
    double m_preparedRate = 0.0;
    unsigned int m_sampleRate = 0;
    juce::String m_name;
    int m_connectionType = -1;
    tolvane::link::CSharedMemoryIPC m_sharedMemory;
    tolvane::link::LinkSender m_sender { m_sharedMemory };
    tolvane::link::LinkReceiver m_receiver { m_sharedMemory };
    std::atomic<bool> m_resetReaders { false };
    TrackProperties m_trackProperties;
    int m_lastAddResult = -1000;
    const juce::String m_trackNamePrefix { "Audio Track" };
    std::map<int, bool> m_userMessageStates;
    std::atomic<bool> m_isBeingDestroyed { false };
    mutable std::recursive_mutex m_callbackMutex;   // outermost: refresh, connection update, state
    bool m_applicationAttached = false;
    std::atomic<bool> m_nonRealtime { false };
    std::atomic<bool> m_disableOnOfflineBounce { false };
    LinkSettings m_settings;
    bool m_forceReconnect = false;
    int m_registeredOffset = -1;                    // the offset this instance marked, -1 none
    std::optional<TrackChannelFields> m_attachedShape; // what the segment was attached with
    std::shared_ptr<LinkProcessHelper> m_processHelper;
    std::string m_servicePath;                      // the service program, started again when it is gone
    bool m_reregisterPending = false;               // a new handle was made: the held track registers again
    std::optional<std::chrono::steady_clock::time_point> m_addHeldOffUntil; // no add before then
    bool m_attachFailed = false;                    // the last connection update could not attach
    bool m_inLinkRefresh = false;                   // a refresh runs (it sets its own retry)
    std::optional<std::chrono::steady_clock::time_point> m_refreshDueAt; // when the running timer fires

    // Lets calls posted to the message thread find the processor, or learn that it is gone.
    struct DisplayRelay
    {
        std::mutex lock;
        TolvaneLinkProcessor* processor = nullptr;
    };
    std::shared_ptr<DisplayRelay> m_displayRelay { std::make_shared<DisplayRelay>() };

    // New handles after the service went away, made off the message thread; an attempt's end
    // brings the refresh forward, through the relay (the attempt may outlive the processor).
    LinkRecovery m_recovery { &TolvaneLinkProcessor::TolvaneLinkAPI_Callback, this,
                              [relay = m_displayRelay] {
                                  juce::MessageManager::callAsync ([relay] {
                                      const std::lock_guard<std::mutex> guard (relay->lock);
                                      if (relay->processor != nullptr)
                                          relay->processor->refreshWithin (linkRefreshDelayMs);
                                  });
                              } };

    std::atomic<int> linkRefreshCount { 0 };
    TimerArmer linkRefreshArmer { *this, linkRefreshDelayMs };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TolvaneLinkProcessor)
};

#include "processor/TolvaneLinkProcessor.h"

#include "processor/ConnectionHelper.h"
#include "processor/HostName.h"
#include "processor/LinkProcessStatics.h"
#include "processor/LinkSavedState.h"
#include "processor/LinkService.h"
#include "routing/BusLayoutAcceptance.h"
#include "routing/ChannelRouting.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

// Fills a fixed text field: zero-filled, at most 255 bytes, NUL-terminated.
void copyText (char (&field)[TOLVANE_LINK_TEXT_SIZE], const juce::String& text)
{
    std::memset (field, 0, sizeof (field));
    const auto utf8 = text.toStdString();
    std::memcpy (field, utf8.data(), std::min (utf8.size(), sizeof (field) - 1));
}

juce::String fieldText (const char (&field)[TOLVANE_LINK_TEXT_SIZE])
{
    return juce::String::fromUTF8 (field, static_cast<int> (strnlen (field, TOLVANE_LINK_TEXT_SIZE)));
}

int offsetOf (const std::map<int, int>& offsets, int key)
{
    const auto it = offsets.find (key);
    return it != offsets.end() ? it->second : -1;
}

// Suspends processing for its lifetime unless it already was.
class ScopedSuspend
{
public:
    explicit ScopedSuspend (juce::AudioProcessor& p) : processor (p), suspendedHere (! p.isSuspended())
    {
        if (suspendedHere)
            processor.suspendProcessing (true);
    }
    ~ScopedSuspend()
    {
        if (suspendedHere)
            processor.suspendProcessing (false);
    }

private:
    juce::AudioProcessor& processor;
    const bool suspendedHere;
};

std::atomic<TolvaneLinkProcessor::EditorFactory> s_editorFactory { nullptr };

TolvaneLinkProcessor::Environment environmentOf (const juce::String& name, std::optional<juce::String> host)
{
    TolvaneLinkProcessor::Environment environment;
    environment.pluginName = name;
    environment.hostName = std::move (host);
    return environment;
}

} // namespace

TolvaneLinkProcessor::TolvaneLinkProcessor()
    : TolvaneLinkProcessor (linkPluginNameDovrin)
{
}

TolvaneLinkProcessor::TolvaneLinkProcessor (const juce::String& name)
    : TolvaneLinkProcessor (environmentOf (name, std::nullopt))
{
}

TolvaneLinkProcessor::TolvaneLinkProcessor (const juce::String& name, const juce::String& host)
    : TolvaneLinkProcessor (environmentOf (name, host))
{
}

TolvaneLinkProcessor::TolvaneLinkProcessor (const Environment& environment)
    : AudioProcessorRouting (BusesProperties().withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                              .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      pluginName (environment.pluginName),
      hostName (environment.hostName.value_or (getHostName())),
      m_wrapperType (environment.wrapperType.value_or (wrapperType)),
      m_settings (environment.settingsFile.value_or (LinkSettings::defaultFile())),
      m_processHelper (environment.processHelper != nullptr ? environment.processHelper : PosixLinkProcessHelper::shared())
{
    // Tests give each run segment names of its own; only plain name characters are taken.
    if (const char* prefix = std::getenv ("TOLVANE_LINK_SEGMENT_PREFIX"))
    {
        const std::string text = prefix;
        static constexpr const char* plain = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_";
        if (! text.empty() && text.size() <= 32 && text.find_first_not_of (plain) == std::string::npos)
        {
            tolvane::link::CSharedMemoryIPC::setNamePrefix (text);
        }
        else if (! text.empty())
        {
            // Going on with the real session names is what the caller must hear of, once per
            // process (the prefix is the process's); the refused text is shown only as far as
            // it is plain name characters.
            static std::atomic<bool> said { false };
            if (! said.exchange (true))
            {
                std::string shown;
                for (const char c : text.substr (0, 32))
                    shown += c != '\0' && (std::strchr (plain, c) != nullptr || c == '-') ? c : '?';
                std::printf ("TolvaneLinkProcessor -> segment prefix \"%s%s\" refused (letters, digits and _ only, at most 32): "
                             "the real session names are used\n", shown.c_str(), text.size() > 32 ? "..." : "");
                std::fflush (stdout);
            }
        }
    }

    chooseTables (hostName);
    m_disableOnOfflineBounce.store (isDisableOnOfflineBounceEnabled());

    if (m_wrapperType != wrapperType_Undefined)
        startLinkService (environment);

    application = linkApplicationFromName (getName());
    m_sourceIndex = ConnectionHelper::baseOffset (application);
    m_sourceOffsets = ConnectionHelper::sourceOffsets (application);
    fillTrackRecord();
    updateLayoutText();

    if (m_wrapperType != wrapperType_Undefined)
    {
        const auto folder = environment.makerFolder.empty() ? linkMakerFolder() : environment.makerFolder;
        const std::lock_guard<std::recursive_mutex> api (m_apiMutex);
        // Initialize waits on the service (seconds when it accepts and does not answer): the
        // first handle is made on the recovery worker, which holds the library from here on,
        // and waited for only briefly.
        TolvaneLinkAPIHandle made = nullptr;
        bool ended = false;
        if (m_api.Open (folder + "/" + linkLibraryFileName) && m_recovery.attemptIfDue (m_api.LibraryPath(), {}))
        {
            ended = m_recovery.waitForAttempt (std::chrono::milliseconds (linkFirstBindWaitMs));
            if (ended)
                made = m_recovery.takeHandle();
        }
        if (made != nullptr)
        {
            m_api.Adopt (made, &m_trackInfo);
            m_recovery.serviceAppeared();
        }
        else
        {
            const std::string why = ! m_api.IsLoaded() ? m_api.LastError()
                                  : ended ? std::string ("initialisation failed")
                                          : "no answer within " + std::to_string (linkFirstBindWaitMs) + " ms yet";
            std::printf ("TolvaneLinkProcessor::TolvaneLinkProcessor -> link library not bound: %s\n", why.c_str());
            std::fflush (stdout);
            // Loaded, but no handle yet: the end of the attempt brings a refresh, which takes
            // its handle or tries again; armed here too, in case it ended before this instance
            // could hear it.
            if (m_api.IsLoaded())
                linkRefreshArmer.arm();
        }
    }

    m_displayRelay->processor = this;
}

TolvaneLinkProcessor::~TolvaneLinkProcessor()
{
    m_isBeingDestroyed.store (true);

    // Display calls still queued for the message thread find no processor from here on.
    {
        const std::lock_guard<std::mutex> relay (m_displayRelay->lock);
        m_displayRelay->processor = nullptr;
    }

    // An attempt still running disposes of its handle itself; events of recovered handles stop here.
    m_recovery.close();

    // From here on a late link event must not reach the timer; a refresh already running ends first.
    linkRefreshArmer.close();
    stopTimer();
    { const std::lock_guard<std::recursive_mutex> wait (m_callbackMutex); }
    stopTimer(); // a refresh that was running may have set its retry

    releaseSettings();

    if (m_wrapperType != wrapperType_Undefined)
    {
        const std::lock_guard<std::recursive_mutex> api (m_apiMutex);
        // Closing a handle whose service is there unregisters its track (a remote call): on the
        // recovery worker, waited for only briefly. Its events went through the recovery state,
        // closed above. A lost handle makes no remote call and is closed here.
        if (auto* handle = m_api.IsLoaded() && ! m_api.IsHandleLost() ? m_api.ReleaseHandle() : nullptr;
            handle != nullptr && ! m_recovery.closeHandle (handle, m_api.LibraryPath(), m_trackInfo, std::chrono::milliseconds (linkCloseWaitMs)))
            m_api.Adopt (handle, &m_trackInfo);   // no worker any more (the module ends): closed here
        if (m_api.IsLoaded())
            m_api.Unload (&m_trackInfo);
        // Only the mark this instance set: a refused or never-made registration owns none.
        if (m_registeredOffset >= 0)
            LinkProcessStatics::removeOccupiedOffset (m_registeredOffset);
        m_registeredOffset = -1;
    }

    m_receiver.reset();
    m_sharedMemory.Disconnect();

    if (m_trackProperties.name.isNotEmpty())
        LinkProcessStatics::releaseTrackName (m_trackProperties.name);
}

void TolvaneLinkProcessor::releaseSettings()
{
    auto file = m_settings.release();
    if (file == nullptr)
        return;

    // A properties file writes its pending change when deleted, which belongs on the message thread.
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    if (mm == nullptr || mm->isThisTheMessageThread())
        return;

    std::shared_ptr<juce::PropertiesFile> shared (file.release());
    if (juce::MessageManager::callAsync ([shared]() mutable { shared.reset(); }))
        std::this_thread::sleep_for (std::chrono::milliseconds (50));
}

void TolvaneLinkProcessor::startLinkService (const Environment& environment)
{
    const auto folder = environment.makerFolder.empty() ? linkMakerFolder() : environment.makerFolder;
    m_servicePath = folder + "/" + linkServiceName;
    startLinkServiceIfNeeded (*m_processHelper, m_servicePath, environment.serviceWaitSeconds);
}

void TolvaneLinkProcessor::fillTrackRecord()
{
    std::memset (&m_trackInfo, 0, sizeof (m_trackInfo));
    if (m_wrapperType == wrapperType_Undefined)
        return;

    m_trackInfo.clientType = 1;
    copyText (m_trackInfo.hostName, hostName);
    m_trackInfo.dawAttached = true;
    m_trackInfo.pluginWrapperType = pluginWrapperTypeField (static_cast<int> (m_wrapperType));
    m_trackInfo.dawType = dawTypeFromHostName (hostName);
    m_trackInfo.sampleRate = 0;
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
            if (! processor->m_isBeingDestroyed.load())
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

//==============================================================================
std::string TolvaneLinkProcessor::GetSessionName() const
{
    return ConnectionHelper::sessionName (application, m_sourceIndex, m_connectionType, m_sourceOffsets);
}

juce::String TolvaneLinkProcessor::getApplicationName() const
{
    return ConnectionHelper::applicationName (application);
}

juce::String TolvaneLinkProcessor::getTrackName()
{
    const std::lock_guard<std::recursive_mutex> serial (m_callbackMutex);
    if (m_trackProperties.name.isNotEmpty())
        return m_trackProperties.name;

    m_trackProperties.name = LinkProcessStatics::takeGeneratedTrackName (m_trackNamePrefix);
    return m_trackProperties.name;
}

TolvaneLinkProcessor::TrackChannelFields TolvaneLinkProcessor::currentShape() const
{
    TrackChannelFields shape;
    shape.numInputChannels = getTotalNumInputChannels();
    shape.numOutputChannels = getTotalNumOutputChannels();
    shape.inputChannelFormat = toInt (getInputMultiChannelFormat());
    shape.sampleRate = static_cast<std::int32_t> (m_preparedRate);
    return shape;
}

bool TolvaneLinkProcessor::isMessageActive (int message) const
{
    const std::lock_guard<std::recursive_mutex> api (m_apiMutex);
    const auto it = m_userMessageStates.find (message);
    return it != m_userMessageStates.end() && it->second;
}

bool TolvaneLinkProcessor::UpdateConnection()
{
    // One run at a time, whichever thread calls (timer, editor, the host's prepare and state).
    const std::lock_guard<std::recursive_mutex> serial (m_callbackMutex);
    m_attachFailed = false;

    const auto name = GetSessionName();
    bool changed = name != m_sharedMemory.sessionName();
    if (m_forceReconnect)
    {
        m_forceReconnect = false;
        changed = true;
    }

    const auto shape = currentShape();
    const bool validRole = m_connectionType == 0 || m_connectionType == 1;
    const bool sending = m_connectionType == 0;
    const int mode = m_sharedMemory.mode();
    // Occupancy only holds back a sender; a receiver claims nothing and must not be torn down.
    const bool sourceBlocked = sending && (isMessageActive (AllSourcesOccupied) || isMessageActive (SelectedSourceInUse));

    // A receiver's record never carries its channels, so the attachment is compared with what it
    // was attached with, for both roles.
    const bool unchanged = application != 0 && m_sourceIndex >= 0 && validRole && ! changed
                        && ((mode == tolvane::link::CSharedMemoryIPC::kSending) == sending)
                        && m_blockSize == static_cast<int> (m_sharedMemory.attachBlockSize())
                        && m_sampleRate == static_cast<unsigned int> (m_preparedRate)
                        && (mode == 0 || (m_attachedShape.has_value() && *m_attachedShape == shape))
                        && ! sourceBlocked;

    // The detach and the attach below share one bound: the longest this call waits on the transport.
    tolvane::link::CSharedMemoryIPC::Budget transportBudget;
    if (! unchanged)
    {
        if (changed && sending && m_trackInfo.offset >= 0 && m_trackInfo.uuid[0] != 0)
            unregisterTrack();

        {
            const ScopedSuspend suspend (*this);
            m_sharedMemory.Disconnect (transportBudget);
            m_resetReaders.store (true);
            m_attachedShape.reset();
        }

        m_trackInfo.offset = -1;
        if (application == 0)
            return true;
    }

    if (m_sourceIndex < 0 || ! validRole || m_sharedMemory.mode() != 0)
        return true;

    m_trackInfo.offset = offsetOf (m_sourceOffsets, m_sourceIndex);

    if (sending && m_wrapperType != wrapperType_Undefined)
    {
        std::printf ("TolvaneLinkProcessor::UpdateConnection(%d) 1\n", m_sourceIndex);
        if (changed || m_trackInfo.uuid[0] == 0)
        {
            std::printf ("TolvaneLinkProcessor::UpdateConnection(%d) 2\n", m_sourceIndex);
            if (m_trackInfo.offset >= 0 && isAddHeldOff())
                std::printf ("TolvaneLinkProcessor::UpdateConnection(%d) 3 -> waiting for the source's holder\n", m_sourceIndex);
            else if (m_trackInfo.offset >= 0)
                std::printf ("TolvaneLinkProcessor::UpdateConnection(%d) 3 -> %d\n", m_sourceIndex, registerTrack (shape));
        }
        std::fflush (stdout);
    }

    updateSourcesOccupiedState();

    if (sending && (isMessageActive (AllSourcesOccupied) || isMessageActive (SelectedSourceInUse)))
    {
        std::printf ("TolvaneLinkProcessor::UpdateConnection(%d) -> %d\n", m_sourceIndex, 1);
        std::fflush (stdout);
        return true;
    }

    // Without the service nobody knows whether the source is free: a sender attaches only once
    // an add succeeded (one that is attached already stays, see above).
    if (sending && m_wrapperType != wrapperType_Undefined && (isLinkUnavailableResult (getLastAddResult()) || isAddHeldOff()))
    {
        std::printf ("TolvaneLinkProcessor::UpdateConnection(%d) -> %d\n", m_sourceIndex, 0);
        std::fflush (stdout);
        return false;
    }

    if (m_blockSize == 0)
    {
        std::printf ("TolvaneLinkProcessor::UpdateConnection(%d) -> %d\n", m_sourceIndex, 0);
        std::fflush (stdout);
        return false;
    }

    bool attached = false;
    {
        const ScopedSuspend suspend (*this);
        m_sampleRate = static_cast<unsigned int> (m_preparedRate);
        if (sending)
            attached = m_sharedMemory.AttachSender (name, static_cast<std::uint32_t> (m_blockSize),
                                                    static_cast<std::uint32_t> (shape.numInputChannels), m_sampleRate,
                                                    transportBudget);
        else
            attached = m_sharedMemory.AttachReceiver (name, static_cast<std::uint32_t> (m_blockSize), transportBudget);

        if (attached)
        {
            m_resetReaders.store (true);
            m_attachedShape = shape;
        }
    }

    // The segment may be usable later (a foreign object removed, a holder gone): no link event
    // would say so, so the refresh tries again by itself.
    m_attachFailed = ! attached;
    if (! attached && ! m_inLinkRefresh && m_wrapperType != wrapperType_Undefined)
        refreshWithinFromAnyThread (linkRetryDelayMs);

    std::printf ("TolvaneLinkProcessor::UpdateConnection(%d) -> %d\n", m_sourceIndex, attached ? 1 : 0);
    std::fflush (stdout);
    return attached;
}

int TolvaneLinkProcessor::registerTrack (const TrackChannelFields& shape)
{
    m_trackInfo.numInputChannels = shape.numInputChannels;
    m_trackInfo.numOutputChannels = shape.numOutputChannels;
    m_trackInfo.inputChannelFormat = shape.inputChannelFormat;
    m_trackInfo.sampleRate = shape.sampleRate;
    if (m_trackInfo.trackName[0] == 0)
        copyText (m_trackInfo.trackName, getTrackName());

    const std::lock_guard<std::recursive_mutex> api (m_apiMutex);
    const int result = m_api.AddTrackInfo (&m_trackInfo);
    m_lastAddResult = result;
    if (result == 0)
    {
        if (m_registeredOffset >= 0 && m_registeredOffset != m_trackInfo.offset)
            LinkProcessStatics::removeOccupiedOffset (m_registeredOffset);
        LinkProcessStatics::addOccupiedOffset (m_trackInfo.offset);
        m_registeredOffset = m_trackInfo.offset;
    }
    else if (! isLinkUnavailableResult (result) && m_registeredOffset == m_trackInfo.offset)
    {
        // Refused a source this instance held before the service went away: it is another's now.
        LinkProcessStatics::removeOccupiedOffset (m_registeredOffset);
        m_registeredOffset = -1;
    }
    if (! isLinkUnavailableResult (result))
        m_reregisterPending = false;
    return result;
}

void TolvaneLinkProcessor::unregisterTrack()
{
    const std::lock_guard<std::recursive_mutex> api (m_apiMutex);
    m_api.RemoveTrackInfo (&m_trackInfo);
    if (m_registeredOffset >= 0)
        LinkProcessStatics::removeOccupiedOffset (m_registeredOffset);
    m_registeredOffset = -1;
    m_reregisterPending = false;
}

bool TolvaneLinkProcessor::holdsSelectedSource() const
{
    return m_registeredOffset >= 0 && m_registeredOffset == offsetOf (m_sourceOffsets, m_sourceIndex);
}

bool TolvaneLinkProcessor::isAddHeldOff() const
{
    return m_addHeldOffUntil.has_value() && std::chrono::steady_clock::now() < *m_addHeldOffUntil;
}

LinkOccupancyView TolvaneLinkProcessor::occupancyView() const
{
    LinkOccupancyView view;
    view.application = application;
    view.sourceOffsets = m_sourceOffsets;
    view.sourceIndex = m_sourceIndex;
    // An add that found no service says nothing about the source: it stays this instance's when
    // it held it, and is judged as if no add had been made otherwise.
    view.lastAddResult = ! isLinkUnavailableResult (m_lastAddResult) ? m_lastAddResult : (holdsSelectedSource() ? 0 : -1000);
    view.hostName = hostName;
    view.processOffsets = LinkProcessStatics::occupiedOffsets();
    return view;
}

void TolvaneLinkProcessor::updateSourcesOccupiedState()
{
    if (m_wrapperType == wrapperType_Undefined)
        return;

    std::vector<TrackInfo_t> tracks;
    int code = 0;
    {
        const std::lock_guard<std::recursive_mutex> api (m_apiMutex);
        int destroyResult = 0;
        code = m_api.GetTrackInfos (tracks, destroyResult);
        if (code == 0)
            code = destroyResult;
    }

    std::printf ("TolvaneLinkProcessor::getTrackInfos: %d\n", code);
    const std::string rule (57, '=');
    std::printf ("%s\n", rule.c_str());
    for (const auto& track : tracks)
        std::printf ("TolvaneLinkProcessor::printTrackInfos: %d,  %s, %s, %s\n", track.clientType,
                     fieldText (track.hostName).toRawUTF8(), fieldText (track.trackName).toRawUTF8(),
                     fieldText (track.applicationName).toRawUTF8());
    std::printf ("%s\n", rule.c_str());
    std::fflush (stdout);

    const std::lock_guard<std::recursive_mutex> api (m_apiMutex);
    m_applicationAttached = isApplicationAttached (m_trackInfo, tracks, getApplicationName());
    m_occupiedSources = computeOccupiedSources (occupancyView(), tracks);
    updateUserMessageStates();
}

bool TolvaneLinkProcessor::isThisOffsetOccupied (const int& key)
{
    const std::lock_guard<std::recursive_mutex> api (m_apiMutex);
    return isSourceOccupied (occupancyView(), m_occupiedSources, key);
}

void TolvaneLinkProcessor::updateUserMessageStates()
{
    const std::lock_guard<std::recursive_mutex> api (m_apiMutex);
    LinkMessageInputs inputs;
    inputs.allOccupied = ! m_occupiedSources.empty();
    for (const auto& entry : m_occupiedSources)
        inputs.allOccupied = inputs.allOccupied && entry.second;
    inputs.selectedInUse = isThisOffsetOccupied (m_sourceIndex);
    inputs.applicationAttached = m_applicationAttached;
    inputs.receiverBeatFresh = m_sharedMemory.isReceiverBeatFresh();
    inputs.sourceIndex = m_sourceIndex;
    inputs.layoutSupported = isLayoutSupported();
    inputs.linkUnavailable = m_wrapperType != wrapperType_Undefined
                          && (! m_api.IsLoaded() || m_api.IsHandleLost() || (m_connectionType == 0 && isLinkUnavailableResult (m_lastAddResult)));
    // "Link service is unavailable." outranks "Please open ...": while it shows, the process
    // list (milliseconds a look) is not read, and the application's message keeps its last value.
    const auto opened = m_userMessageStates.find (OpenApplication);
    const bool keepOpenApplication = inputs.linkUnavailable && opened != m_userMessageStates.end();
    const bool openApplicationBefore = keepOpenApplication && opened->second;
    inputs.applicationRunning = ! m_applicationAttached && ! keepOpenApplication
                             && m_processHelper->isProcessRunning (getApplicationName().toStdString());
    m_userMessageStates = computeUserMessageStates (inputs);
    if (keepOpenApplication)
        m_userMessageStates[OpenApplication] = openApplicationBefore;
}

void TolvaneLinkProcessor::updateTrackProperties (const TrackProperties& properties)
{
    const std::lock_guard<std::recursive_mutex> serial (m_callbackMutex);
    if (properties.name.isNotEmpty() && m_trackProperties.name.isNotEmpty())
        LinkProcessStatics::releaseTrackName (m_trackProperties.name);
    m_trackProperties = properties;
    updateTrackProperties();
}

void TolvaneLinkProcessor::updateTrackProperties()
{
    const std::lock_guard<std::recursive_mutex> serial (m_callbackMutex);
    char before[TOLVANE_LINK_TEXT_SIZE];
    std::memcpy (before, m_trackInfo.trackName, sizeof (before));

    // An open editor shows the name whoever set it: the host, or a restored state.
    if (m_trackProperties.name.isNotEmpty())
        notifyDisplay (DisplayEvent::trackName, m_trackProperties.name);

    if (m_trackProperties.name.isNotEmpty())
        copyText (m_trackInfo.trackName, m_trackProperties.name);

    if (std::memcmp (before, m_trackInfo.trackName, sizeof (before)) != 0)
    {
        const std::lock_guard<std::recursive_mutex> api (m_apiMutex);
        m_api.UpdateTrackInfo (&m_trackInfo);
    }
}

bool TolvaneLinkProcessor::isDisableOnOfflineBounceEnabled()
{
    return m_settings.isDisableOnOfflineBounceEnabled();
}

void TolvaneLinkProcessor::toggleDisableOnOfflineBounce()
{
    m_settings.setDisableOnOfflineBounce (! isDisableOnOfflineBounceEnabled());
    m_disableOnOfflineBounce.store (isDisableOnOfflineBounceEnabled());
}

void TolvaneLinkProcessor::setConnectionType (int type)
{
    const std::lock_guard<std::recursive_mutex> serial (m_callbackMutex);
    m_connectionType = type;
}

int TolvaneLinkProcessor::getConnectionType() const
{
    const std::lock_guard<std::recursive_mutex> serial (m_callbackMutex);
    return m_connectionType;
}

void TolvaneLinkProcessor::setSourceIndex (int key)
{
    const std::lock_guard<std::recursive_mutex> serial (m_callbackMutex);
    m_sourceIndex = key;
}

int TolvaneLinkProcessor::getSourceIndex() const
{
    const std::lock_guard<std::recursive_mutex> serial (m_callbackMutex);
    return m_sourceIndex;
}

int TolvaneLinkProcessor::getLastAddResult() const
{
    const std::lock_guard<std::recursive_mutex> api (m_apiMutex);
    return m_lastAddResult;
}

std::map<int, bool> TolvaneLinkProcessor::getOccupiedSources() const
{
    const std::lock_guard<std::recursive_mutex> api (m_apiMutex);
    return m_occupiedSources;
}

std::map<int, bool> TolvaneLinkProcessor::getUserMessageStates() const
{
    const std::lock_guard<std::recursive_mutex> api (m_apiMutex);
    return m_userMessageStates;
}

int TolvaneLinkProcessor::getActiveUserMessage() const
{
    const std::lock_guard<std::recursive_mutex> api (m_apiMutex);
    for (const auto& [message, active] : m_userMessageStates)
        if (active)
            return message;
    return 0;
}

TrackInfo_t TolvaneLinkProcessor::getTrackInfo() const
{
    const std::lock_guard<std::recursive_mutex> serial (m_callbackMutex);
    return m_trackInfo;
}

bool TolvaneLinkProcessor::isLinkLibraryLoaded() const
{
    const std::lock_guard<std::recursive_mutex> api (m_apiMutex);
    return m_api.IsLoaded();
}

std::map<int, int> TolvaneLinkProcessor::getSourceOffsets() const
{
    const std::lock_guard<std::recursive_mutex> serial (m_callbackMutex);
    return m_sourceOffsets;
}

//==============================================================================
void TolvaneLinkProcessor::prepareToPlay (double sampleRate, int samplesPerBlock)
{
    internalPrepareToPlay();
    updateTrackChannelFields (sampleRate);
    updateLayoutText();

    {
        const std::lock_guard<std::recursive_mutex> serial (m_callbackMutex);
        m_blockSize = samplesPerBlock;
        m_preparedRate = sampleRate;
        m_receiver.prepare (sampleRate, samplesPerBlock, getTotalNumOutputChannels());
    }

    UpdateConnection();
    notifyDisplay (DisplayEvent::changed);

    if (m_wrapperType == wrapperType_Undefined)
        return;

    const std::lock_guard<std::recursive_mutex> serial (m_callbackMutex);
    if (m_sharedMemory.mode() == tolvane::link::CSharedMemoryIPC::kSending)
    {
        const auto shape = currentShape();
        if (shape.numInputChannels != m_trackInfo.numInputChannels || shape.numOutputChannels != m_trackInfo.numOutputChannels
            || shape.inputChannelFormat != m_trackInfo.inputChannelFormat || shape.sampleRate != m_trackInfo.sampleRate)
        {
            m_trackInfo.numInputChannels = shape.numInputChannels;
            m_trackInfo.numOutputChannels = shape.numOutputChannels;
            m_trackInfo.inputChannelFormat = shape.inputChannelFormat;
            m_trackInfo.sampleRate = shape.sampleRate;
            const std::lock_guard<std::recursive_mutex> api (m_apiMutex);
            m_api.UpdateTrackInfo (&m_trackInfo);
        }
    }
}

void TolvaneLinkProcessor::updateTrackChannelFields (double sampleRate)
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

void TolvaneLinkProcessor::releaseResources()
{
    m_resetReaders.store (true);
}

bool TolvaneLinkProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    return isLinkBusLayoutAccepted (application, layouts.getMainInputChannelSet(), layouts.getMainOutputChannelSet());
}

void TolvaneLinkProcessor::setNonRealtime (bool isNonRealtime) noexcept
{
    m_nonRealtime.store (isNonRealtime);
    AudioProcessor::setNonRealtime (isNonRealtime);
}

void TolvaneLinkProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    const juce::ScopedNoDenormals noDenormals;

    if (m_disableOnOfflineBounce.load() && m_nonRealtime.load())
        return;

    const int mode = m_sharedMemory.mode();
    if (mode == tolvane::link::CSharedMemoryIPC::kReceiving && ! m_sharedMemory.isSenderBeatFreshOnAudioThread())
        return;

    if (m_resetReaders.exchange (false))
        m_receiver.reset();

    if (mode == tolvane::link::CSharedMemoryIPC::kSending)
    {
        m_sender.processBlock (buffer, midi, m_mute.load());
        return;
    }

    if (mode == tolvane::link::CSharedMemoryIPC::kReceiving)
    {
        m_receiver.processBlock (buffer, midi);
        return;
    }

    // Detached: audio passes through; outputs without an input of their own stay silent.
    for (auto channel = getTotalNumInputChannels(); channel < getTotalNumOutputChannels(); ++channel)
        buffer.clear (channel, 0, buffer.getNumSamples());
}

void TolvaneLinkProcessor::timerCallback()
{
    stopTimer(); // one shot per batch of link events; an event during the refresh arms the next
    m_refreshDueAt.reset();

    bool refreshed = true;
    {
        // The flag is read under the lock that the destructor takes, so a refresh never starts
        // once teardown has begun, and one already running finishes before teardown goes on.
        const std::lock_guard<std::recursive_mutex> serial (m_callbackMutex);
        if (m_isBeingDestroyed.load())
            return;

        ++linkRefreshCount;
        // Judged before the refresh too: one that still waited for the holder always sets a
        // retry, which comes after the head start is over.
        const bool heldOff = isAddHeldOff();
        m_inLinkRefresh = true;
        try
        {
            refreshLink();
        }
        catch (...)
        {
            // A failed refresh is dropped; the next link event (or retry) tries again.
            refreshed = false;
        }
        m_inLinkRefresh = false;

        // While the service is out of reach no event comes: try again by ourselves.
        if (const int delay = nextRetryDelayMs (heldOff || isAddHeldOff()); delay > 0 && ! m_isBeingDestroyed.load())
            refreshWithin (delay);
    }

    // An open editor rebuilds its source list and display (this timer runs on the message thread).
    if (refreshed)
        notifyDisplay (DisplayEvent::linkRefreshed);
}

void TolvaneLinkProcessor::refreshWithin (int delayMs)
{
    // Message thread. A refresh due sooner stays; one due later is brought forward.
    if (m_isBeingDestroyed.load())
        return;
    const auto due = std::chrono::steady_clock::now() + std::chrono::milliseconds (delayMs);
    if (isTimerRunning() && (! m_refreshDueAt.has_value() || *m_refreshDueAt <= due))
        return;
    startTimer (delayMs);
    m_refreshDueAt = due;
}

void TolvaneLinkProcessor::refreshWithinFromAnyThread (int delayMs)
{
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    if (mm != nullptr && mm->isThisTheMessageThread())
    {
        refreshWithin (delayMs);
        return;
    }
    juce::MessageManager::callAsync ([relay = m_displayRelay, delayMs] {
        const std::lock_guard<std::mutex> guard (relay->lock);
        if (relay->processor != nullptr)
            relay->processor->refreshWithin (delayMs);
    });
}

void TolvaneLinkProcessor::refreshLink()
{
    updateSourcesOccupiedState(); // a lost handle shows itself here (-15)
    const bool recovered = recoverLink();
    const bool registered = registerAgainIfPending();
    if (recovered || registered)
        updateSourcesOccupiedState();
    UpdateConnection();
}

bool TolvaneLinkProcessor::recoverLink()
{
    if (m_wrapperType == wrapperType_Undefined)
        return false;

    // A handle that an attempt made on the recovery worker is swapped in here. On the message
    // thread, never from the library's callback: closing the lost handle joins the thread that
    // runs that callback.
    TolvaneLinkAPIHandle made = m_recovery.takeHandle();
    {
        const std::lock_guard<std::recursive_mutex> api (m_apiMutex);
        if (! m_api.IsLoaded())
            return false;
        if (made == nullptr)
        {
            if (! m_api.IsHandleLost())
            {
                m_recovery.serviceAnswered();
                return false;
            }
            // Initialize waits on the service: it runs on the worker, which also starts the
            // service when the attempt fails (not waited for).
            LinkRecovery::ServiceStart start { m_processHelper, linkServiceName, m_servicePath,
                                               std::chrono::milliseconds (linkServiceStartGraceMs) };
            m_recovery.attemptIfDue (m_api.LibraryPath(), start);
            return false;
        }
        m_api.Adopt (made, &m_trackInfo);
    }

    std::printf ("TolvaneLinkProcessor::recoverLink -> new link handle\n");
    std::fflush (stdout);

    // The new service knows no track. A sender that held its source registers it again at once,
    // as a new record; one that did not gives the holder a head start.
    if (m_connectionType == 0)
    {
        if (holdsSelectedSource())
        {
            m_reregisterPending = true;
            std::memset (m_trackInfo.uuid, 0, sizeof (m_trackInfo.uuid));
        }
        else
        {
            m_addHeldOffUntil = std::chrono::steady_clock::now() + std::chrono::milliseconds (linkHolderHeadStartMs);
            // An add tried while the handle was lost says nothing about the new service.
            const std::lock_guard<std::recursive_mutex> api (m_apiMutex);
            if (isLinkUnavailableResult (m_lastAddResult))
                m_lastAddResult = -1000;
        }
    }
    return true;
}

bool TolvaneLinkProcessor::registerAgainIfPending()
{
    // An instance that no longer sends has no track to register again.
    if (m_connectionType != 0)
        m_reregisterPending = false;
    // A detached sender registers through UpdateConnection; an attached one stays attached (a
    // reconnect would cut its audio) and only adds its record.
    if (! m_reregisterPending || m_sharedMemory.mode() != tolvane::link::CSharedMemoryIPC::kSending)
        return false;
    {
        const std::lock_guard<std::recursive_mutex> api (m_apiMutex);
        if (m_api.IsHandleLost())
            return false;
    }
    std::memset (m_trackInfo.uuid, 0, sizeof (m_trackInfo.uuid));
    m_trackInfo.offset = offsetOf (m_sourceOffsets, m_sourceIndex);
    if (m_trackInfo.offset < 0)
        return false;
    const int result = registerTrack (currentShape());
    std::printf ("TolvaneLinkProcessor::recoverLink(%d) -> %d\n", m_sourceIndex, result);
    std::fflush (stdout);
    return true;
}

int TolvaneLinkProcessor::nextRetryDelayMs (bool heldOff) const
{
    // The soonest of the reasons to look again; 0 for none.
    int delay = 0;
    const auto consider = [&delay] (int ms) { delay = delay > 0 ? std::min (delay, ms) : ms; };
    {
        const std::lock_guard<std::recursive_mutex> api (m_apiMutex);
        if (m_api.IsHandleLost())
        {
            // The new handle's attempts back off in a long outage; while one runs its end brings
            // the refresh forward. A timer may fire a little early: a few ms after.
            if (const auto until = m_recovery.untilNextAttempt())
                consider (static_cast<int> (until->count()) + 20);
        }
        else
        {
            const bool sending = m_connectionType == 0;
            const bool addFoundNoService = sending && m_api.IsLoaded() && isLinkUnavailableResult (m_lastAddResult);
            if ((sending && m_reregisterPending) || addFoundNoService)
                consider (linkRetryDelayMs);
        }
    }
    // A failed attach is tried again once a second, however long an outage lasts.
    if (m_attachFailed)
        consider (linkRetryDelayMs);
    if (heldOff && m_addHeldOffUntil.has_value())
    {
        // Rounded up, and a little after: a timer may fire a millisecond early.
        const auto left = std::chrono::ceil<std::chrono::milliseconds> (*m_addHeldOffUntil - std::chrono::steady_clock::now());
        consider (static_cast<int> (std::max<std::int64_t> (0, left.count())) + 20);
    }
    return delay;
}

//==============================================================================
void TolvaneLinkProcessor::setEditorFactory (EditorFactory factory) noexcept
{
    s_editorFactory.store (factory);
}

int TolvaneLinkProcessor::getBlockSize() const
{
    const std::lock_guard<std::recursive_mutex> serial (m_callbackMutex);
    return m_blockSize;
}

void TolvaneLinkProcessor::fillTrackRecordIdentity()
{
    const auto trackName = getTrackName();
    const std::lock_guard<std::recursive_mutex> serial (m_callbackMutex);
    m_trackInfo.clientType = 1;
    copyText (m_trackInfo.hostName, hostName);
    copyText (m_trackInfo.trackName, trackName);
    m_trackInfo.dawAttached = true;
}

void TolvaneLinkProcessor::notifyDisplay (DisplayEvent event, const juce::String& text)
{
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    if (mm == nullptr)
        return;

    // The preparation's refresh is always posted: its caller may hold the host's locks.
    if (event != DisplayEvent::changed && mm->isThisTheMessageThread())
    {
        deliverToDisplay (event, text);
        return;
    }

    juce::MessageManager::callAsync ([relay = m_displayRelay, event, text] {
        const std::lock_guard<std::mutex> guard (relay->lock);
        if (relay->processor != nullptr)
            relay->processor->deliverToDisplay (event, text);
    });
}

void TolvaneLinkProcessor::deliverToDisplay (DisplayEvent event, const juce::String& text)
{
    // Only the editor the framework reports as active is reached; a closed one is never touched.
    auto* listener = dynamic_cast<LinkDisplayListener*> (getActiveEditor());
    if (listener == nullptr)
        return;

    switch (event)
    {
        case DisplayEvent::linkRefreshed: listener->linkStateRefreshed(); break;
        case DisplayEvent::changed:       listener->displayChanged(); break;
        case DisplayEvent::trackName:     listener->trackNameChanged (text); break;
    }
}

//==============================================================================
void TolvaneLinkProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    const std::lock_guard<std::recursive_mutex> serial (m_callbackMutex);
    LinkSavedState state;
    state.application = application;
    state.connectionType = m_connectionType;
    state.index = m_sourceIndex;
    state.mute = m_mute.load();
    state.name = m_name.toStdString();
    state.trackid = fieldText (m_trackInfo.uuid).toStdString();
    state.trackname = m_trackProperties.name.toStdString();

    juce::MemoryOutputStream out (destData, true);
    out.writeString (juce::String::fromUTF8 (state.toJson().c_str()));
}

void TolvaneLinkProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    const std::lock_guard<std::recursive_mutex> serial (m_callbackMutex);
    try
    {
        // Inside the try: the parse itself may run out of memory.
        const auto restored = parseLinkSavedState (data, sizeInBytes > 0 ? static_cast<std::size_t> (sizeInBytes) : 0);
        if (! restored.has_value())
            return; // not JSON, or too long: nothing changes, no reconnection

        if (restored->versionAccepted)
        {
            if (restored->name) m_name = juce::String::fromUTF8 (restored->name->c_str());
            if (restored->index) m_sourceIndex = *restored->index;
            if (restored->application && *restored->application != application)
            {
                // Another product: its own sources.
                application = *restored->application;
                m_sourceOffsets = ConnectionHelper::sourceOffsets (application);
            }
            if (restored->mute) m_mute.store (*restored->mute);
            m_trackProperties.name = restored->trackname ? juce::String::fromUTF8 (restored->trackname->c_str()) : juce::String();
            if (restored->connectionType) m_connectionType = *restored->connectionType;

            // A track this instance still has registered goes first; otherwise the service would
            // refuse the fresh registration (one track per client) for as long as it runs.
            if (m_trackInfo.offset >= 0 && m_trackInfo.uuid[0] != 0)
                unregisterTrack();

            m_trackInfo.offset = offsetOf (m_sourceOffsets, m_sourceIndex);
            copyText (m_trackInfo.trackName, m_trackProperties.name);
            std::memset (m_trackInfo.uuid, 0, sizeof (m_trackInfo.uuid));
            {
                const std::lock_guard<std::recursive_mutex> api (m_apiMutex);
                m_lastAddResult = -1000;
            }
            m_reregisterPending = false; // the forced reconnect registers afresh
            m_forceReconnect = true;

            if (m_trackProperties.name.isNotEmpty() && m_trackProperties.name.containsIgnoreCase (m_trackNamePrefix))
                LinkProcessStatics::reserveTrackName (m_trackProperties.name);
        }
    }
    catch (...)
    {
        return;
    }

    updateTrackProperties();
    UpdateConnection();
}

double TolvaneLinkProcessor::getTailLengthSeconds() const { return 0.0; }
bool TolvaneLinkProcessor::acceptsMidi() const { return false; }
bool TolvaneLinkProcessor::producesMidi() const { return false; }
bool TolvaneLinkProcessor::isMidiEffect() const { return false; }
juce::AudioProcessorEditor* TolvaneLinkProcessor::createEditor()
{
    const auto factory = s_editorFactory.load();
    if (factory == nullptr)
        return nullptr;
    auto* editor = factory (*this);
    updateTrackProperties();
    return editor;
}

bool TolvaneLinkProcessor::hasEditor() const { return s_editorFactory.load() != nullptr; }
int TolvaneLinkProcessor::getNumPrograms() { return 1; }
int TolvaneLinkProcessor::getCurrentProgram() { return 0; }
void TolvaneLinkProcessor::setCurrentProgram (int) {}
const juce::String TolvaneLinkProcessor::getProgramName (int) { return {}; }
void TolvaneLinkProcessor::changeProgramName (int, const juce::String&) {}

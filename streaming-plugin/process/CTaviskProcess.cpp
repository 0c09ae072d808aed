/*
 * Ties together the session, the send worker, the video bridge, the listeners and the bus map, and
 * sets the order in which they start and end. A changed configuration reaches ResetBuffers through
 * UpdateConnection or through the hook Connect supplies; it rebuilds the main bus, encoders and
 * send queues from `wanted` while rendering is suspended and the send worker is paused. Callbacks
 * arrive on other threads, so work for the message thread is posted there, guarded by a weak
 * reference to m_alive.
 */
#include "CTaviskProcess.h"

#include "LogText.h"
#include "SessionConnector.h"
#include "SessionId.h"

#include <algorithm>

CTaviskProcess::CTaviskProcess (CProcessHost* host, VideoBridgeSettings videoSettings)
{
    // Defaults of the wanted configuration (current and remote keep the record's own defaults).
    wanted.streamType = EStreamType::opus512;
    wanted.talkbackStreamType = EStreamType::opus128;

    // Created before the worker starts, because the worker's passes reach the session.
    m_session = std::make_unique<CMyRtc> (this);
    m_sendWorker = std::make_unique<CSendWorker> ([this] { SendPass(); });
    m_sendWorker->Start();
    m_videoBridge = std::make_unique<CExternalVideoApp> (std::move (videoSettings));
    m_host = host;
    AddListener (m_videoBridge.get());
    // The handler holds only a weak reference, so it does not prolong the token's life and does
    // nothing once the destructor has reset it.
    std::weak_ptr<int> alive = m_alive;
    m_videoBridge->SetEventHandler ([this, alive] (juce::String text) {
        if (alive.lock() != nullptr)
            OnVideoEvent (text);
    });
}

CTaviskProcess::~CTaviskProcess()
{
    // Reset first, so calls already posted to the message thread find the token gone and leave the
    // engine alone.
    m_alive.reset();
    // The send worker reaches the session and the buses: it ends first.
    m_sendWorker->Stop();
    m_session->Disconnect();
    // The bridge's handler reaches the session: the bridge goes first.
    m_videoBridge->SetEventHandler (nullptr);
    m_videoBridge.reset();
    // The session's threads call into the buses and listeners: stop them before those go.
    m_session->SetCallback (nullptr);
    m_session.reset();
    {
        std::lock_guard<std::recursive_mutex> lock (m_listenerLock);
        m_listeners.clear();
    }
    std::lock_guard<std::recursive_mutex> lock (m_busLock);
    m_busMap.clear();
    std::lock_guard<std::mutex> retired (m_retiredLock);
    m_retiredBuses.clear(); // nothing renders any more: what a render held last goes too
}

// Without a host, or with a negative count from it, the result is 0, so callers can convert it to
// unsigned.
int CTaviskProcess::MainInputChannels() const
{
    return m_host != nullptr ? std::max (0, m_host->GetMainInputChannels()) : 0;
}

void CTaviskProcess::UpdateConnection (bool /*unused*/)
{
    // ResetBuffers ends by copying `wanted` into m_current, so a second call with nothing changed
    // returns here. Moving latencyMs from 1000 to 500 therefore causes one rebuild, not one per
    // call.
    if (m_current == wanted)
        return;
    if (m_host != nullptr)
        m_host->SuspendProcessing (true);
    ResetBuffers();
    if (m_host != nullptr)
        m_host->SuspendProcessing (false);
}

// Rendering must already be suspended; both UpdateConnection and the hook in Connect see to that.
// It must not run on the send worker, since the pause waits for the lock that a pass holds.
void CTaviskProcess::ResetBuffers()
{
    // The send worker waits between passes while its encoders and queues are rebuilt.
    const CSendWorker::ScopedPause pause (*m_sendWorker);
    InitMainBus();
    // With these cleared, Render empties its talkback mix and a failed pop is not counted as an
    // underrun until a packet arrives again.
    packetReceived = false;
    talkbackReceived = false;

    CMyRtc::OutgoingAudioConfig out;
    out.sampleRate = wanted.sampleRate;
    out.channels = static_cast<uint32_t> (MainInputChannels());
    out.streamType = wanted.streamType;
    // Clamped before the conversion, as a negative value would turn into a huge unsigned one: -5
    // would become 4294967291.
    out.latencyMs = static_cast<uint32_t> (std::max (0, wanted.latencyMs.get()));
    out.blockSize = static_cast<uint32_t> (std::max (0, wanted.blockSize.get()));
    m_session->SetOutgoingAudioConfig (out);
    m_session->ClearPendingMessages();
    m_session->SendConfig();

    auto main = GetBus (kMainBusId);
    // The encoder gets a fixed 48000 rather than wanted.sampleRate, because Opus accepts only a
    // few rates and 44100 is not among them.
    main->opus.InitEncoder (48000, MainInputChannels(), opusBandwidth, opusApplication, opusFrameDuration,
                            CMyOpus::BitrateIndexForStreamType (static_cast<int> (wanted.streamType.get())),
                            opusComplexityOffset, opusVbr, opusDtx);
    // The talkback encoder is made by the next talkback block, for the talkback type then wanted.
    GetBus (kTalkbackSendBusId)->opus.DestroyEncoder();

    m_current = wanted;
    PrepareSendQueues();
    // What the map let go that no packet has released since (a peer fallen silent) goes here.
    ReleaseRetiredBuses();
}

// Only fills in the fields that a later Connect reads; it does not connect. An index outside the
// list is ignored.
void CTaviskProcess::RecentList_Select (int index)
{
    if (index < 0 || index >= static_cast<int> (recentList.size()))
        return;
    const auto& e = recentList[static_cast<size_t> (index)];
    sessionName = e.sessionName;
    id = e.sessionId;
    ownerPassword = e.password;
}

void CTaviskProcess::RecentList_Delete (int index)
{
    if (index < 0 || index >= static_cast<int> (recentList.size()))
        return;
    // Later entries move down by one, so an index a caller kept from before may now name another
    // entry.
    recentList.erase (recentList.begin() + index);
}

// Works on a copy of the engine's fields: ConnectSession may change the copy, and the parts it can
// fill in are written back afterwards.
bool CTaviskProcess::Connect (const std::string& link, EConnectionRole role, bool broadcast)
{
    ConnectionFields fields;
    fields.name = name;
    fields.sessionName = sessionName;
    fields.id = id;
    fields.clientId = clientId;
    fields.ownerPassword = ownerPassword;
    fields.clientPassword = clientPassword;
    fields.serverUrl = serverUrl;
    fields.hub = hub;

    SessionConnectorHooks hooks;
    hooks.rebuildAudioPath = [this] {
        // No render call may see the buses while they are rebuilt, even if the rebuild throws.
        struct Suspended
        {
            CProcessHost* host;
            explicit Suspended (CProcessHost* h) : host (h) { if (host != nullptr) host->SuspendProcessing (true); }
            ~Suspended() { if (host != nullptr) host->SuspendProcessing (false); }
        } suspended (m_host);
        ResetBuffers();
    };
    hooks.makeTransport = m_transportFactory;

    // Handed over on each call, so a change to relayPort since the last connection takes effect.
    m_connectionSetup.SetRelayPort (relayPort);
    const bool started = ConnectSession (*m_session, m_connectionSetup, fields, link, role, broadcast, hooks);
    // Copied back whether or not the connection started, so an identifier or server address
    // settled along the way is kept for the next try.
    id = fields.id;
    clientId = fields.clientId;
    serverUrl = fields.serverUrl;
    hub = fields.hub;
    hubLookupCache = m_connectionSetup.GetHubLookup().GetCached();
    return started;
}

juce::String CTaviskProcess::GetHub()
{
    const auto result = m_connectionSetup.GetHub();
    // Read after the lookup, so the engine's copy reflects what that call left in the cache.
    hubLookupCache = m_connectionSetup.GetHubLookup().GetCached();
    return result;
}

juce::String CTaviskProcess::GetHubServerUrl (const juce::String& hubName)
{
    m_connectionSetup.SetRelayPort (relayPort);
    const auto url = m_connectionSetup.GetHubServerUrl (hubName);
    hubLookupCache = m_connectionSetup.GetHubLookup().GetCached();
    return url;
}

// The leading :: picks the free function; without it this member would be looked up instead.
void CTaviskProcess::PrepareID()
{
    ::PrepareID (id);
}

void CTaviskProcess::SetConnectionSettings (const ConnectionSettings& settings)
{
    m_connectionSetup.SetSettings (settings);
    relayPort = settings.relayPort;
    // A result found under the old settings may not hold for the new ones; the next hub call or
    // Connect fills it again.
    hubLookupCache.clear();
}

void CTaviskProcess::SetTransportFactory (std::function<std::shared_ptr<CMyTransportLayer>()> factory)
{
    // Connect copies the factory into its hooks, so a new one counts from the next Connect.
    m_transportFactory = std::move (factory);
}

bool CTaviskProcess::ConnectTransport (std::shared_ptr<CMyTransportLayer> transport, const std::string& url,
                                       EConnectionRole role, bool broadcast)
{
    LogText ("Info", "[01] CTaviskProcess::Connect");
    // Refused before anything is changed: a call during a running session leaves serverUrl as it
    // was.
    if (m_session->GetState() != kSessionNone || transport == nullptr)
        return false;
    const bool owner = role == EConnectionRole::owner;
    serverUrl = url;
    // The role picks the credentials: an owner presents id and ownerPassword, any other role
    // clientId and clientPassword.
    return m_session->InitTransportLayer (std::move (transport), role, name.toStdString(), sessionName.toStdString(),
                                          (owner ? id : clientId).toStdString(),
                                          (owner ? ownerPassword : clientPassword).toStdString(), broadcast, url);
}

// The pointer is not owned, so a listener must be removed before it is destroyed. A null listener
// is ignored.
void CTaviskProcess::AddListener (CProcessNotificationsCallback* listener)
{
    if (listener == nullptr)
        return;
    std::lock_guard<std::recursive_mutex> lock (m_listenerLock);
    m_listeners.insert (listener);
}

void CTaviskProcess::RemoveListener (CProcessNotificationsCallback* listener)
{
    std::lock_guard<std::recursive_mutex> lock (m_listenerLock);
    m_listeners.erase (listener);
}

size_t CTaviskProcess::GetListenerCount() const
{
    std::lock_guard<std::recursive_mutex> lock (m_listenerLock);
    return m_listeners.size();
}

void CTaviskProcess::OnUpdateState()
{
    const int state = m_session->PeekState();
    const bool connected = state == kSessionConnected;
    if (connected)
    {
        // The recent list belongs to the message thread; the state may change on the receive thread.
        auto record = [this] {
            // Built when the lambda runs, not when it is posted, so the fields are read on the
            // message thread.
            const CRecent entry { sessionName, id, ownerPassword };
            // Moves an equal entry to the front instead of listing it twice: with A, B, C stored,
            // connecting to C gives C, A, B.
            auto it = std::find (recentList.begin(), recentList.end(), entry);
            if (it != recentList.end())
                recentList.erase (it);
            recentList.insert (recentList.begin(), entry);
        };
        if (juce::MessageManager::existsAndIsCurrentThread())
        {
            record();
        }
        else
        {
            // The posted call captures the engine by plain pointer and may run after its
            // destruction, so the token is checked before anything is touched.
            std::weak_ptr<int> alive = m_alive;
            juce::MessageManager::callAsync ([record, alive] {
                if (alive.lock() != nullptr)
                    record();
            });
        }
    }
    const auto reason = static_cast<EServerDisconnectReason> (m_session->GetDisconnectReason());
    ForEachListener ([&] (CProcessNotificationsCallback& l) { l.OnUpdateState (connected, reason); });
}

void CTaviskProcess::OnLog (int level, std::string text)
{
    LogText ("Info", "[%d]: %s", level, text.c_str());
}

void CTaviskProcess::OnChat (const std::string& text)
{
    // The same lock guards GetLastChat, which returns a copy, so a reader on another thread never
    // sees a half-written string.
    std::lock_guard<std::recursive_mutex> lock (m_engineLock);
    m_lastChat = text;
}

bool CTaviskProcess::MainPlaybackStarted()
{
    std::lock_guard<std::recursive_mutex> lock (m_busLock);
    const auto it = m_busMap.find (kMainBusId);
    // The flag belongs to the bus, so a main bus that has just replaced another reports false
    // until it fills to its own threshold; a missing bus also counts as not started.
    return it != m_busMap.end() && it->second != nullptr && it->second->playbackStarted;
}

std::string CTaviskProcess::GetLastChat() const
{
    std::lock_guard<std::recursive_mutex> lock (m_engineLock);
    return m_lastChat;
}

// Texts other than these two are ignored. A disconnect is carried out at once on the calling
// thread, while "ready" is passed on to the message thread.
void CTaviskProcess::OnVideoEvent (const juce::String& text)
{
    if (text == "disconnect")
    {
        m_session->Disconnect();
    }
    else if (text == "ready")
    {
        // The active editor is looked up on the message thread.
        std::weak_ptr<int> alive = m_alive;
        juce::MessageManager::callAsync ([this, alive] {
            // The token is tested first, because reading m_host already needs a living engine.
            if (alive.lock() != nullptr && m_host != nullptr)
                m_host->OnVideoReady();
        });
    }
}

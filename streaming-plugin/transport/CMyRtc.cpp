/*
 * Runs the control session between a transport and the engine's callback. InitTransportLayer
 * attaches a transport, whose events then arrive on its driver thread: an opened connection sends
 * the connect message, and received JSON goes through HandleCommand, which updates the role,
 * client count and state. Outgoing messages are queued on the audio worker. Teardown is brought to
 * the message thread, where a transport that may still be running is parked in a process-wide set
 * until its thread has ended. Strings and the transport pointer have a mutex each, while the other
 * shared values are atomics.
 */
#include "CMyRtc.h"

#include "LogText.h"
#include "MachineId.h"

#include <pthread.h>

#include <chrono>
#include <cstdio>
#include <limits>
#include <thread>

// Shared by all sessions and not guarded by a lock, so keep its use on the message thread.
std::unordered_set<std::shared_ptr<CMyTransportLayer>> CMyRtc::s_setGarbage;

namespace
{
constexpr int kStepLevel = 8;
constexpr int kUnhandledLevel = 1;
constexpr const char* kVersion = "1.1.7";

// Any JSON number as an unsigned 32-bit value (clamped; 0 for NaN or anything else).
uint32_t toU32 (const nlohmann::json& v)
{
    // The unsigned test comes first because the library also reports unsigned values as integers,
    // and one above the int64 range would turn negative there. For example, 5000000000 becomes
    // 4294967295.
    if (v.is_number_unsigned())
        return static_cast<uint32_t> (std::min<uint64_t> (v.get<uint64_t>(), std::numeric_limits<uint32_t>::max()));
    if (v.is_number_integer())
    {
        const auto i = v.get<int64_t>();
        return i <= 0 ? 0u : static_cast<uint32_t> (std::min<int64_t> (i, std::numeric_limits<uint32_t>::max()));
    }
    if (v.is_number_float())
    {
        const double d = v.get<double>();
        // Written as a negated comparison so that NaN, for which every comparison is false, gives
        // 0 as well.
        if (! (d > 0))
            return 0;
        // The limit is checked before the cast, since casting an out-of-range double is undefined.
        // A value of 2.9 becomes 2.
        return d >= 4294967295.0 ? std::numeric_limits<uint32_t>::max() : static_cast<uint32_t> (d);
    }
    return 0;
}

// Clamps to the signed 32-bit range and cuts off fractions. The value has to be a number, which
// the caller checks; the library throws on other types.
int32_t toI32 (const nlohmann::json& v)
{
    if (v.is_number_integer() || v.is_number_unsigned())
    {
        // An unsigned value is clamped before it becomes signed, so it cannot wrap: 3000000000
        // gives 2147483647.
        const auto i = v.is_number_unsigned() ? static_cast<int64_t> (std::min<uint64_t> (v.get<uint64_t>(), INT32_MAX)) : v.get<int64_t>();
        return static_cast<int32_t> (std::max<int64_t> (INT32_MIN, std::min<int64_t> (INT32_MAX, i)));
    }
    const double d = v.get<double>();
    // Only NaN differs from itself.
    if (! (d == d))
        return 0;
    return static_cast<int32_t> (std::max (-2147483648.0, std::min (2147483647.0, d)));
}

// The result points into the object and is valid only as long as the message lives. A key holding
// JSON null still gives a non-null pointer, so callers test the type too.
const nlohmann::json* find (const nlohmann::json& object, const char* key)
{
    if (! object.is_object())
        return nullptr;
    const auto it = object.find (key);
    return it == object.end() ? nullptr : &*it;
}

// Stands in until SetHostDescription supplies the plug-in format; a host file named "Foo" gives
// "Foo (Undefined)".
std::string defaultHostDescription()
{
    const auto host = juce::File::getSpecialLocation (juce::File::hostApplicationPath).getFileName();
    return host.toStdString() + " (Undefined)";
}

// Does not create a message manager as a side effect; without one the answer is false.
bool isMessageThread()
{
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    return mm != nullptr && mm->isThisTheMessageThread();
}
} // namespace

CMyRtc::CMyRtc (CMyRtcCallback* callback)
{
    m_callback = callback;
    m_host = defaultHostDescription();
    // Creates the weak-reference master here, so that later posts from other threads only read it.
    juce::WeakReference<CMyRtc> self (this);
    (void) self;
    m_audio.startThread (juce::Thread::Priority::highest);
}

CMyRtc::~CMyRtc()
{
    // Cleared first, so that the teardown below no longer reports to the engine.
    m_callback = nullptr;
    Disconnect();
    for (const auto& t : s_setGarbage)
        t->ForceClose (1000);
    s_setGarbage.clear();
    // Queued tasks use this object, so the worker has to end before the members are destroyed.
    m_audio.Exit (true);
}

const char* CMyRtc::StateText (int state)
{
    switch (state)
    {
        case kSessionNone: return "none";
        case kSessionConnecting: return "connecting";
        case kSessionPending: return "connection pending";
        case kSessionConnected: return "connected";
        case kSessionDisconnecting: return "disconnecting";
        default: return "";
    }
}

const char* CMyRtc::RoleText (EConnectionRole role)
{
    switch (role)
    {
        case EConnectionRole::none: return "none";
        case EConnectionRole::owner: return "owner";
        case EConnectionRole::client: return "client";
        case EConnectionRole::admin: return "admin";
        default: return "";
    }
}

// The exchange lets just one of several racing callers see a given change. The callback runs on
// the calling thread, which can be the driver or the message thread, and a repeated state is
// logged but not reported.
void CMyRtc::SetState (int state)
{
    const int old = m_state.exchange (state);
    LogText ("Info", "SetState(%s)", StateText (state));
    if (old != state)
        if (auto* cb = m_callback.load())
            cb->OnUpdateState();
}

std::string CMyRtc::GetSessionName() const
{
    std::lock_guard<std::mutex> lock (m_stringsMutex);
    return m_sessionName;
}

std::string CMyRtc::GetId() const
{
    std::lock_guard<std::mutex> lock (m_stringsMutex);
    return m_id;
}

std::string CMyRtc::GetEndpointName() const
{
    std::lock_guard<std::mutex> lock (m_stringsMutex);
    return m_endpointName;
}

void CMyRtc::SetHostDescription (const std::string& host)
{
    std::lock_guard<std::mutex> lock (m_stringsMutex);
    m_host = host;
}

void CMyRtc::SetOutgoingAudioConfig (const OutgoingAudioConfig& config)
{
    std::lock_guard<std::mutex> lock (m_stringsMutex);
    m_outgoing = config;
}

// The returned reference keeps the transport alive for the caller even if the session takes
// another one meanwhile.
std::shared_ptr<CMyTransportLayer> CMyRtc::GetTransport() const
{
    std::lock_guard<std::mutex> lock (m_transportMutex);
    return m_transport;
}

size_t CMyRtc::GetParkedTransportCount()
{
    return s_setGarbage.size();
}

bool CMyRtc::InitTransportLayer (std::shared_ptr<CMyTransportLayer> transport, EConnectionRole role,
                                 const std::string& endpointName, const std::string& sessionName,
                                 const std::string& id, const std::string& password, bool broadcast,
                                 const std::string& url)
{
    LogText ("Connect", "[02] CMyRtc::InitTransportLayer");
    {
        std::lock_guard<std::mutex> lock (m_transportMutex);
        m_transport = transport;
    }
    m_role = static_cast<int32_t> (role);
    {
        std::lock_guard<std::mutex> lock (m_stringsMutex);
        m_endpointName = endpointName;
        m_sessionName = sessionName;
        m_id = id;
        m_password = password;
    }
    m_broadcast = broadcast;
    // A reason left from an earlier session would keep RequestDisconnect from storing its own.
    m_disconnectReason = 0;
    if (transport == nullptr)
    {
        m_disconnectReason = kDisconnectReasonConnectionFailed;
        Disconnect();
        return false;
    }
    // The callback and the connecting state are set before Init, because the driver thread may
    // report the open connection before Init returns. Setting the state afterwards could overwrite
    // "connection pending".
    transport->callback = this;
    SetState (kSessionConnecting);
    const bool started = transport->Init (url);
    if (! started)
    {
        m_disconnectReason = kDisconnectReasonConnectionFailed;
        Disconnect();
    }
    return started;
}

// True means queued, not sent. The connection is checked here, and the worker fetches the
// transport again when the task runs, so the message can still be lost in between.
bool CMyRtc::SendTextMessage (nlohmann::json message)
{
    auto transport = GetTransport();
    if (transport == nullptr || ! transport->IsConnected())
        return false;
    // The worker belongs to this session, so the task never outlives it.
    m_audio.RunAsync ([this, msg = std::move (message)] {
        if (auto t = GetTransport())
            t->Send (msg);
    });
    return true;
}

void CMyRtc::SendConnect()
{
    std::string endpointName, sessionName, id, password, host;
    {
        // One lock covers all five copies, so the message never mixes two identities. It is
        // released before sending.
        std::lock_guard<std::mutex> lock (m_stringsMutex);
        endpointName = m_endpointName;
        sessionName = m_sessionName;
        id = m_id;
        password = m_password;
        host = m_host;
    }
    // The numbers start at 1 and are not reset for a new connection. They are drawn before
    // SendTextMessage checks the connection, so a dropped message leaves a gap.
    nlohmann::json msg = {
        { "command", "connect" },
        { "num", NextNum() },
        { "endpointName", endpointName },
        { "role", RoleText (GetRole()) },
        { "sessionName", sessionName },
        { "id", id },
        { "password", password },
        { "active", true },
        { "host", host },
        { "version", kVersion },
        { "device", MachineId::Get() },
        { "broadcast", m_broadcast.load() },
    };
    SendTextMessage (std::move (msg));
}

void CMyRtc::SendConfig()
{
    // The role is read at the time of the call, and a status message from the relay can have
    // changed it.
    if (GetRole() != EConnectionRole::owner)
        return;
    Log ("SendConfig", kStepLevel);
    OutgoingAudioConfig c;
    {
        std::lock_guard<std::mutex> lock (m_stringsMutex);
        c = m_outgoing;
    }
    nlohmann::json msg = {
        { "command", "configuration" },
        { "num", NextNum() },
        { "audioConfig",
          { { "audioType", StreamTypeName (c.streamType) },
            { "sampleRate", c.sampleRate },
            { "channelCount", c.channels },
            { "latency", c.latencyMs },
            { "blockSize", c.blockSize } } },
    };
    SendTextMessage (std::move (msg));
}

void CMyRtc::OnConnectionState (bool connected, bool failed)
{
    if (connected)
    {
        LogText ("Connect", "[09] CMyRtc::OnConnectionState(true)");
        // An open connection is only pending; "connected" follows when a status message says
        // active. The connect message is queued before the configuration.
        SetState (kSessionPending);
        Log ("SendConnection", kStepLevel);
        SendConnect();
        SendConfig();
        return;
    }
    LogText ("Disconnect", "CMyRtc::OnConnectionState(false)");
    // Stored before the state changes, so that OnUpdateState can already read the reason. The role
    // is kept, which lets a later Disconnect still do its cleanup.
    if (failed)
        m_disconnectReason = kDisconnectReasonConnectionFailed;
    SetState (kSessionNone);
    m_clientsCount = 0;
}

void CMyRtc::OnData (std::string text)
{
    std::string report;
    try
    {
        // Broken JSON, a missing command and a command that is not a string are logged as
        // unhandled. For example, [1] is valid JSON but not an object, so it reports "message with
        // no command". A command with an unknown name is ignored without a log line.
        const auto message = nlohmann::json::parse (text);
        const auto* command = find (message, "command");
        if (command == nullptr)
            report = "message with no command";
        else
        {
            const auto name = command->get<std::string>(); // a non-string throws its type error
            try
            {
                HandleCommand (name, message);
            }
            catch (const std::exception&)
            {
                // A field that could not be read ends this message silently.
            }
            return;
        }
    }
    catch (const std::exception& e)
    {
        report = e.what();
    }
    Log ("Received    <---- Unhandled message: " + report, kUnhandledLevel);
}

void CMyRtc::HandleCommand (const std::string& command, const nlohmann::json& message)
{
    if (command == "status")
    {
        if (const auto* v = find (message, "clientsCount"); v != nullptr && v->is_number())
            m_clientsCount = toU32 (*v);
        if (const auto* v = find (message, "sessionName"); v != nullptr && v->is_string())
        {
            // The lock ends with this block, before SetState. An OnUpdateState that calls
            // GetSessionName would otherwise block on the same mutex.
            std::lock_guard<std::mutex> lock (m_stringsMutex);
            m_sessionName = v->get<std::string>();
        }
        // Only true has an effect; false or a missing key leaves the state alone. The count and
        // name are stored by now, so the callback sees the new ones.
        if (const auto* v = find (message, "active"); v != nullptr && v->is_boolean() && v->get<bool>())
            SetState (kSessionConnected);
        if (const auto* v = find (message, "role"); v != nullptr && v->is_string())
        {
            const auto role = v->get<std::string>();
            // GetRole casts these numbers to EConnectionRole, so they must stay in step with that
            // enum. An unknown name gives 0.
            m_role = role == "owner" ? 1 : role == "client" ? 2 : role == "admin" ? 3 : 0;
        }
    }
    else if (command == "chat")
    {
        auto* cb = m_callback.load();
        if (const auto* v = find (message, "text"); cb != nullptr && v != nullptr && v->is_string())
            cb->OnChat (v->get<std::string>());
    }
    else if (command == "configuration")
    {
        auto* cb = m_callback.load();
        const auto* config = find (message, "audioConfig");
        if (cb == nullptr || config == nullptr)
            return;
        std::string type;
        double rate = 0;
        // Fields that are missing or of the wrong type keep these zeros, which the check at the
        // end uses to refuse the configuration.
        uint32_t channels = 0, blockSize = 0, latency = 0;
        if (config->is_object())
        {
            if (const auto* v = find (*config, "audioType"); v != nullptr && v->is_string())
                type = v->get<std::string>();
            if (const auto* v = find (*config, "sampleRate"); v != nullptr && v->is_number())
                rate = v->get<double>();
            if (const auto* v = find (*config, "channelCount"); v != nullptr && v->is_number())
                channels = toU32 (*v);
            if (const auto* v = find (*config, "blockSize"); v != nullptr && v->is_number())
                blockSize = toU32 (*v);
            if (const auto* v = find (*config, "latency"); v != nullptr && v->is_number())
                latency = toU32 (*v);
        }
        Log ("OnAudioConfiguration", kStepLevel);
        // A rate of 48000 with 2 channels but no block size is not reported. Latency may be 0, so
        // it is not tested.
        if (channels != 0 && blockSize != 0 && rate > 0)
            cb->OnRemoteAudioConfig (toStreamType (type), rate, channels, blockSize, latency);
    }
    else if (command == "disconnect")
    {
        const auto* v = find (message, "disconnectReason");
        // A missing or non-numeric reason counts as 0 and leaves the session up. A reason of 3 is
        // stored and ends it. The teardown goes through the worker, so the driver thread returns
        // at once.
        m_disconnectReason = (v != nullptr && v->is_number()) ? toI32 (*v) : 0;
        if (m_disconnectReason != 0)
            m_audio.RunAsync ([this] { Disconnect(); });
    }
}

// Binary messages bypass the control protocol and reach the engine on the driver thread, without a
// copy here.
void CMyRtc::OnData (std::vector<uint8_t> bytes)
{
    if (auto* cb = m_callback.load())
        cb->OnData (std::move (bytes));
}

// Takes the strings mutex through GetEndpointName, so it must not be called while that mutex is
// held. Without a callback the line is dropped.
void CMyRtc::Log (std::string text, int level)
{
    auto* cb = m_callback.load();
    if (cb == nullptr)
        return;
    char thread[32];
    std::snprintf (thread, sizeof (thread), "%p", reinterpret_cast<void*> (pthread_self()));
    cb->OnLog (level, "[" + std::string (thread) + "][" + GetEndpointName() + "] " + text);
}

void CMyRtc::RequestDisconnect()
{
    // The relay stopped answering: the session failed, and the listeners are told so.
    int32_t none = kDisconnectReasonNone;
    // Replaces only an empty reason, so one already given by the relay or set by the engine
    // survives.
    m_disconnectReason.compare_exchange_strong (none, kDisconnectReasonConnectionFailed);
    m_audio.RunAsync ([this] { Disconnect(); });
}

void CMyRtc::Disconnect()
{
    if (! isMessageThread())
    {
        auto* mm = juce::MessageManager::getInstanceWithoutCreating();
        if (mm == nullptr)
            return;
        // The session may be deleted before the posted call runs; the weak reference is null then
        // and the call does nothing.
        juce::WeakReference<CMyRtc> self (this);
        juce::MessageManager::callAsync ([self] {
            if (auto* rtc = self.get())
                rtc->DisconnectOnMessageThread();
        });
        return;
    }
    DisconnectOnMessageThread();
}

void CMyRtc::DisconnectOnMessageThread()
{
    // The role doubles as the mark of a live session. It is cleared below, so a second posted
    // disconnect returns here.
    if (GetRole() == EConnectionRole::none)
        return;
    Log ("Disconnect", kStepLevel);
    auto transport = GetTransport();
    if (transport != nullptr && transport->IsConnected())
    {
        LogText ("Disconnect", "[02] CMyRtc::SendDisconnect");
        Log ("SendDisconnect", kStepLevel);
        SendTextMessage ({ { "command", "disconnect" }, { "num", NextNum() }, { "disconnectReason", 1 } });
    }
    // Leaves the audio worker time to send the message.
    std::this_thread::sleep_for (std::chrono::milliseconds (300));

    if (transport == nullptr)
        SetState (kSessionNone);
    else
    {
        // Detached first, so the close that follows is not reported again.
        transport->callback = nullptr;
        // Does not wait for the transport's thread. The parked reference keeps the object alive
        // while that thread still runs.
        transport->Disconnect (false);
        s_setGarbage.insert (transport);
        // The callback is detached, so no event will report the end of the thread. GetState
        // completes the change to "none" when it is next called.
        SetState (transport->IsRunning() ? kSessionDisconnecting : kSessionNone);
    }
    // Has to follow the wait above, or it could discard the disconnect message before it is sent.
    m_audio.Clear();
    m_clientsCount = 0;
    m_role = 0;
    // Cleared only after SetState, so OnUpdateState can still read why the session ended.
    m_disconnectReason = 0;
    PurgeStoppedTransports();
}

// Needs to be called repeatedly after a disconnect, since this poll is what moves "disconnecting"
// to "none" and lets go of finished transports. PeekState does neither.
int CMyRtc::GetState()
{
    if (m_state == kSessionDisconnecting)
    {
        auto transport = GetTransport();
        if (transport == nullptr || ! transport->IsRunning())
            SetState (kSessionNone);
    }
    PurgeStoppedTransports();
    return m_state.load();
}

void CMyRtc::PurgeStoppedTransports()
{
    for (auto it = s_setGarbage.begin(); it != s_setGarbage.end();)
    {
        if (! (*it)->IsRunning())
            it = s_setGarbage.erase (it);
        else
            ++it;
    }
}

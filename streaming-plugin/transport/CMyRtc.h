#pragma once
#include "CMyRtcCallback.h"
#include "CMyThread.h"
#include "CMyTransportLayer.h"
#include "SessionTypes.h"
#include "StreamTypes.h"

#include <juce_events/juce_events.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>

// The control session: who this participant is on the relay, the JSON control protocol over
// a transport's text messages, and the session state machine. Binary messages go to the engine.
class CMyRtc : public CMyTransportLayerCallback, public juce::ReferenceCountedObject
{
public:
    // The audio configuration that SendConfig announces.
    struct OutgoingAudioConfig
    {
        double sampleRate = 48000.0;
        uint32_t channels = 2;
        EStreamType streamType = EStreamType::opus512;
        uint32_t latencyMs = 1;
        uint32_t blockSize = 0;
    };

    // Starts the "audio" worker at the highest priority; `callback` receives events (may be null).
    explicit CMyRtc (CMyRtcCallback* callback = nullptr);
    // Detaches the callback, disconnects, force-closes every parked transport (1000 ms each).
    ~CMyRtc() override;

    // Takes a new transport and the session identity, attaches to the transport and starts it.
    // Message thread, state none only. False (reason 6, disconnected) when it cannot start.
    bool InitTransportLayer (std::shared_ptr<CMyTransportLayer> transport, EConnectionRole role,
                             const std::string& endpointName, const std::string& sessionName,
                             const std::string& id, const std::string& password, bool broadcast,
                             const std::string& url);
    // Ends the session; off the message thread it re-posts itself there.
    void Disconnect();
    // The state; completes a pending disconnect and releases finished transports. Message thread.
    int GetState();
    // The state as it stands (any thread, no side effects).
    int PeekState() const { return m_state.load(); }
    // Announces the outgoing audio configuration when this participant owns the session.
    void SendConfig();
    // Queues one control message on the "audio" worker; false (dropped) when not connected.
    bool SendTextMessage (nlohmann::json message);

    // Receiver of events; null detaches.
    void SetCallback (CMyRtcCallback* cb) { m_callback = cb; }
    // Replaces the outgoing audio configuration (message thread).
    void SetOutgoingAudioConfig (const OutgoingAudioConfig& config);
    // Drops control messages not yet sent.
    void ClearPendingMessages() { m_audio.Clear(); }
    // Text of the "host" key: host program file name and plug-in format, e.g. "Foo (VST3)".
    void SetHostDescription (const std::string& host);

    EConnectionRole GetRole() const { return static_cast<EConnectionRole> (m_role.load()); }
    uint32_t GetClientsCount() const { return m_clientsCount.load(); }
    int32_t GetDisconnectReason() const { return m_disconnectReason.load(); }
    void SetDisconnectReason (int32_t reason) { m_disconnectReason = reason; }
    std::string GetSessionName() const;
    std::string GetId() const;
    std::string GetEndpointName() const;
    // The current transport (a copy of the shared reference), or null.
    std::shared_ptr<CMyTransportLayer> GetTransport() const;
    // Transports parked process-wide until their thread ends (message thread).
    static size_t GetParkedTransportCount();

    // Transport events (driver thread).
    void OnData (std::string text) override;
    void OnData (std::vector<uint8_t> bytes) override;
    void OnConnectionState (bool connected, bool failed) override;
    void Log (std::string text, int level) override;
    void RequestDisconnect() override;

    // Name of a state in the log ("none", "connecting", ...).
    static const char* StateText (int state);
    // Name of a role in the messages; empty for an unknown value.
    static const char* RoleText (EConnectionRole role);

private:
    void SetState (int state);
    void DisconnectOnMessageThread();
    void SendConnect();
    void HandleCommand (const std::string& command, const nlohmann::json& message);
    uint32_t NextNum() { return m_messageCounter.fetch_add (1); }
    static void PurgeStoppedTransports();

    std::atomic<int32_t> m_role { 0 };
    std::atomic<int32_t> m_state { 0 };
    mutable std::mutex m_transportMutex;
    std::shared_ptr<CMyTransportLayer> m_transport;
    std::atomic<uint32_t> m_clientsCount { 0 };
    mutable std::mutex m_stringsMutex;
    std::string m_endpointName, m_sessionName, m_id, m_password, m_host;
    std::atomic<CMyRtcCallback*> m_callback { nullptr };
    CMyThread m_audio { "audio" };
    CMyThread m_test { "test" }; // created with the session, never started
    OutgoingAudioConfig m_outgoing;
    std::atomic<bool> m_broadcast { false };
    std::atomic<uint32_t> m_messageCounter { 1 };
    std::atomic<int32_t> m_disconnectReason { 0 };

    static std::unordered_set<std::shared_ptr<CMyTransportLayer>> s_setGarbage;

    JUCE_DECLARE_WEAK_REFERENCEABLE (CMyRtc)
};

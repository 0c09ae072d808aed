#pragma once
#include "CAudioConfig.h"
#include "CBus.h"
#include "CExternalVideoApp.h"
#include "CMyRtc.h"
#include "CMyRtcCallback.h"
#include "CPacket.h"
#include "CProcessHost.h"
#include "CSendRing.h"
#include "CSendWorker.h"
#include "CStreamPacket.h"
#include "ConnectionSetup.h"
#include "SessionTypes.h"
#include "StreamTypes.h"

#include <CProcessNotificationsCallback.h>
#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

// The streaming engine of the plug-in: identity of the participant and the session, the three
// audio configurations, the recent sessions, the control session, the buses that carry received
// and outgoing audio, the companion video bridge, and the listeners told of state changes.
//
// Threads: construction, destruction, connection, reconfiguration, the recent list and the
// listener set on the message thread; ProcessAndSend, PopAndSetBuffer and GetBus on the audio
// thread; OnData, OnRemoteAudioConfig and OnChat on the transport's receive thread. What
// ProcessAndSend queues is packed, encoded and sent on the "send" worker.
class CTaviskProcess : public CMyRtcCallback
{
public:
    // One recent session.
    struct CRecent
    {
        juce::String sessionName, sessionId, password;
        bool operator== (const CRecent& o) const
        {
            return sessionName == o.sessionName && sessionId == o.sessionId && password == o.password;
        }
    };

    // Id of the local talkback send bus; received main programme and local main send use bus 0.
    static constexpr unsigned kMainBusId = 0;
    static constexpr unsigned kTalkbackSendBusId = 1;
    // Bus of the talkback a relay numbered `relayId` (header bytes 20 to 23, any value, 0 and 1
    // included): kept in a range of its own, so no relay's numbering can reach bus 0 or bus 1.
    static constexpr uint64_t TalkbackBusKey (uint32_t relayId) { return (uint64_t { 1 } << 32) | relayId; }

    // Builds the engine for `host` (not owned; may be null in tests). `videoSettings` says where
    // the companion bridge makes its pipes.
    explicit CTaviskProcess (CProcessHost* host, VideoBridgeSettings videoSettings = {});
    // Disconnects the session, then releases the members in reverse order.
    ~CTaviskProcess() override;
    CTaviskProcess (const CTaviskProcess&) = delete;
    CTaviskProcess& operator= (const CTaviskProcess&) = delete;

    // ---- identity (message thread) ----
    juce::String name;                              // the local participant's display name
    juce::String sessionName { "Session #01" };     // session to open or join
    juce::String id;                                // session id this instance owns
    juce::String clientId;                          // session id taken from an invitation link
    juce::String ownerPassword;                     // password when connecting as owner
    juce::String clientPassword;                    // password when joining
    // ---- mixing switches and gains (any thread) ----
    std::atomic<bool> muteLocal { false }, muteStream { false }, talkbackSendEnabled { false },
        muteSidechainMix { true }, muteIncomingTalkback { false };
    std::atomic<float> muteGainLocal { 1.0f }, muteGainTalkbackSend { 1.0f }, muteGainSidechainMix { 1.0f },
        muteGainIncomingTalkback { 1.0f };
    juce::String lastConnectedSessionName;          // session name at the last established connection
    std::vector<CRecent> recentList;                // most recent first; message thread only
    CAudioConfig wanted;                            // what the processor and screens ask for
    int relayPort = 443;                            // port of the relay's WebSocket endpoint
    // Opus settings handed to every encoder (indexes into the encoder's tables): full band, audio
    // application, 20 ms frames (960 samples), complexity 10.
    int opusBandwidth = 4, opusApplication = 1, opusFrameDuration = 3, opusComplexityOffset = 5;
    bool opusVbr = false, opusDtx = true;
    juce::String serverUrl;                         // WebSocket URL of the current connection
    juce::String hub;                               // hub of the current connection
    juce::String hubLookupCache;                    // result of the hub lookup

    // ---- reconfiguration and recent list (message thread) ----
    // Reapplies the wanted configuration when it differs from the current one (argument unused).
    void UpdateConnection (bool unused);
    // Rebuilds the audio path for the wanted configuration and announces it.
    void ResetBuffers();
    // Copies one recent entry into the identity; a bad index is ignored.
    void RecentList_Select (int index);
    // Removes one recent entry; a bad index is ignored.
    void RecentList_Delete (int index);
    // ---- connection set-up (message thread) ----
    // Starts a connection from `link` (empty, an invitation link, a ws/wss URL with a port, or a
    // hub name) in `role`; true when the transport accepted the relay address. False when the
    // session is not idle or the link does not imply `role`; a refused address ends with reason 6.
    bool Connect (const std::string& link, EConnectionRole role, bool broadcast);
    // The relay hub name, looked up once and then cached (blocks up to the lookup's time-out).
    juce::String GetHub();
    // "wss://<hub>.<domain>:<relayPort>" for `hub` (the looked-up hub when empty); "" when none.
    juce::String GetHubServerUrl (const juce::String& hub);
    // Gives the engine a session id of its own when it has none; a restored id stays.
    void PrepareID();
    // Where connections go (stream site, domains, port); the cached hub is forgotten.
    void SetConnectionSettings (const ConnectionSettings& settings);
    // Makes the transport of each new connection (a CMyWebSocket when empty).
    void SetTransportFactory (std::function<std::shared_ptr<CMyTransportLayer>()> factory);
    // Opens a session on the relay at `url` over `transport` in `role`; false when the session
    // is not idle or the transport cannot start. A seam for tests that bring their own transport.
    bool ConnectTransport (std::shared_ptr<CMyTransportLayer> transport, const std::string& url,
                           EConnectionRole role, bool broadcast);

    // ---- listeners (insert/remove on the message thread) ----
    // Registers a listener (at most once).
    void AddListener (CProcessNotificationsCallback* listener);
    // Removes a listener; once this returns no call reaches it.
    void RemoveListener (CProcessNotificationsCallback* listener);
    // Calls `fn` on every listener under the listener lock.
    template <typename Fn>
    void ForEachListener (Fn&& fn)
    {
        std::lock_guard<std::recursive_mutex> lock (m_listenerLock);
        for (auto* l : m_listeners)
            fn (*l);
    }
    // Number of listeners.
    size_t GetListenerCount() const;

    // ---- send path (audio thread) ----
    // Queues one host block of `source` (any length) with its header values for the send
    // worker, which turns it into packets and sends them. Never blocks, never allocates.
    void ProcessAndSend (const juce::AudioBuffer<float>& block, ESourceType source);
    // Returns once the send worker has handed over all it can of what was queued before the
    // call (message thread, or a drain before reading what was sent).
    void WaitForSend();
    // Samples of `source` queued or waiting for a whole Opus frame.
    size_t GetPendingSendSamples (ESourceType source) const;
    // The send worker (its thread, for diagnostics).
    CSendWorker& GetSendWorker() { return *m_sendWorker; }
    // A new packet with the header filled and `payloadSize` zero bytes of payload.
    CStreamPacket GetPacketToSend (size_t payloadSize, int channels, EStreamType type) const;
    // Fills `target` with `channels` channels of `buffer` from `firstChannel` as 32-bit floats.
    void CopyBufferIntoBinary (const juce::AudioBuffer<float>& buffer, int firstChannel, int channels,
                               CPacket& target, bool interleaved, float gain) const;

    // ---- receive path ----
    // The bus of `busId` (0, 1 or a TalkbackBusKey), created empty when absent (takes the bus
    // lock for the look-up).
    std::shared_ptr<CBus> GetBus (uint64_t busId);
    // Clears the bus map and prepares bus 0 for the wanted and remote configurations.
    void InitMainBus();
    // Plays one block of `bus` into the first `channels` channels of `output` (overwriting when
    // `replace`, else adding); false, leaving `output` alone, when not enough is queued or the
    // block is longer than the prepared block size.
    bool PopAndSetBuffer (CBus& bus, juce::AudioBuffer<float>& output, int channels, bool replace);
    // Reads a packet of 32-bit floats into `target` (resized to `channels` × frames).
    static void CopyBinaryIntoAudioBuffer (const CPacket& packet, juce::AudioBuffer<float>& target,
                                           int channels, bool interleaved);
    // Copies every received talkback bus into `out` under the bus lock; `out` is cleared first
    // (its capacity is kept, so the audio thread does not allocate).
    void SnapshotTalkbackBuses (std::vector<std::shared_ptr<CBus>>& out);

    // ---- CMyRtcCallback ----
    void OnUpdateState() override;
    void OnLog (int level, std::string text) override;
    void OnData (std::vector<uint8_t> bytes) override;
    void OnChat (const std::string& text) override;
    void OnRemoteAudioConfig (EStreamType type, double sampleRate, unsigned channels, unsigned blockSize,
                              unsigned latencyMs) override;

    // ---- state read by the processor and the screens ----
    // The control session.
    CMyRtc& GetSession() { return *m_session; }
    // The companion video bridge.
    CExternalVideoApp& GetVideoBridge() { return *m_videoBridge; }
    // Configuration the send path uses, and the one the peer announced.
    const CAudioConfig& GetCurrentConfig() const { return m_current; }
    const CAudioConfig& GetRemoteConfig() const { return m_remote; }
    // Last chat text.
    std::string GetLastChat() const;
    // Whether the current bus 0 has filled to the threshold once and plays (its own flag).
    bool MainPlaybackStarted();

    std::atomic<bool> packetReceived { false };        // any packet arrived since the last reset
    std::atomic<bool> talkbackReceived { false };      // a talkback packet arrived since the last reset
    std::atomic<int> underrunCount { 0 };              // failed main pops while receiving
    std::atomic<uint32_t> mainPlaybackThreshold { 0 }; // frames bus 0 must hold before playback
    std::atomic<int64_t> hostPosition { 0 };           // host position of the current block
    std::atomic<int64_t> remoteHostPosition { 0 };     // position of the last main packet
    std::atomic<uint8_t> remoteFlags { 0 };            // flags of the last main packet
    std::atomic<bool> hostPlaying { false }, hostRecording { false };
    // Packets refused as hostile or inconsistent (peer input outside the limits).
    std::atomic<uint32_t> refusedPacketCount { 0 };
    // Remote configurations refused as outside the limits.
    std::atomic<uint32_t> refusedConfigCount { 0 };
    // Host blocks the send queue had no room for (the worker fell behind).
    std::atomic<uint32_t> droppedSendBlocks { 0 };
    // The host renders faster than real time (an offline bounce): the send path then waits for
    // the send worker instead of dropping what it cannot queue. Written by the processor.
    std::atomic<bool> offlineRender { false };

private:
    void ReceivePacket (std::vector<uint8_t>& bytes);
    // Takes a bus out of the map's hands (caller holds the bus lock): a render may still hold it,
    // so it waits in the retired list until ReleaseRetiredBuses finds nobody else holding it.
    void RetireBus (std::shared_ptr<CBus> bus);
    // Releases every retired bus that only the retired list still holds; never on the audio thread.
    void ReleaseRetiredBuses();
    void ApplyRemoteAudioConfig (EStreamType type, double sampleRate, unsigned channels, unsigned blockSize,
                                 unsigned latencyMs);
    // One source's road to the send worker: its queue, and what the worker keeps between passes.
    struct SendSource
    {
        CSendRing ring;
        std::vector<float> frame;            // worker: the interleaved Opus frame being filled
        std::atomic<size_t> frameFill { 0 }; // worker: samples per channel in `frame`
        std::vector<uint8_t> scratch;        // worker: one channel of a PCM block
        size_t unsignalled = 0;              // audio thread: samples queued since the last wake
    };
    void PrepareSendQueues();
    bool WaitAndQueue (SendSource& s, const juce::AudioBuffer<float>& block, int first, const CSendBlockInfo& info);
    void SendPass();
    void DrainSource (ESourceType source, SendSource& s);
    void SendPcm (ESourceType source, SendSource& s, const CSendBlockInfo& info);
    void SendOpusFrame (ESourceType source, SendSource& s, CBus& bus, const CSendBlockInfo& info);
    CStreamPacket MakeSendPacket (size_t payloadSize, int channels, const CSendBlockInfo& info) const;
    void SendPacket (CStreamPacket& packet, ESourceType source);
    bool DecodePayload (const CStreamPacket& packet, uint64_t busId, CBus& bus, juce::AudioBuffer<float>& block);
    bool ResampleIfNeeded (CBus& bus, uint32_t packetRate, const juce::AudioBuffer<float>& block);
    std::shared_ptr<CBus> MakeTalkbackBus (uint32_t packetRate, unsigned channels) const;
    uint32_t LocalRate (uint32_t fallback) const;
    void RefusePacket (CBus* bus, const char* why, unsigned busId);
    void OnVideoEvent (const juce::String& text);
    int MainInputChannels() const;

    std::unique_ptr<CMyRtc> m_session;
    mutable std::recursive_mutex m_engineLock;                // guards the last chat text
    std::unordered_map<uint64_t, std::shared_ptr<CBus>> m_busMap;
    CAudioConfig m_current;
    CAudioConfig m_remote;
    mutable std::recursive_mutex m_listenerLock;
    std::unordered_set<CProcessNotificationsCallback*> m_listeners;
    std::unique_ptr<CExternalVideoApp> m_videoBridge;
    std::string m_lastChat;
    CProcessHost* m_host = nullptr;
    std::recursive_mutex m_busLock;                    // guards the bus map
    // Buses taken out of the map that a render may still hold: released on the receive or the
    // message thread once nothing else holds them, so the audio thread never frees a bus.
    std::mutex m_retiredLock;                          // guards the retired buses; never the audio thread
    std::vector<std::shared_ptr<CBus>> m_retiredBuses;
    ConnectionSetup m_connectionSetup;                 // link forms, hub lookup, relay address
    std::function<std::shared_ptr<CMyTransportLayer>()> m_transportFactory;
    std::atomic<bool> m_extraBusRefusalLogged { false };
    CAudioConfig m_lastRefusedConfig;
    bool m_haveRefusedConfig = false;
    SendSource m_sendMain, m_sendTalkback;
    std::unique_ptr<CSendWorker> m_sendWorker;
    // Work posted to the message thread runs only while this is alive.
    std::shared_ptr<int> m_alive = std::make_shared<int> (0);
};

#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// A small relay for tests: a TLS WebSocket server on 127.0.0.1 that speaks the control
// protocol's session logic (owners, clients, configurations, disconnect reasons) and relays
// audio packets. Every wait is bounded; it runs its event loop on a thread of its own.
class RelayStandIn
{
public:
    // One message the relay received.
    struct Received
    {
        int connection;  // connection number, 1 for the first accepted
        bool binary;
        std::string data;
    };

    // Serves TLS with `certFile` / `keyFile` on 127.0.0.1 (an ephemeral port).
    RelayStandIn (const std::string& certFile, const std::string& keyFile);
    // Closes every connection and stops the loop.
    ~RelayStandIn();
    RelayStandIn (const RelayStandIn&) = delete;
    RelayStandIn& operator= (const RelayStandIn&) = delete;

    // The port it listens on.
    uint16_t Port() const;
    // "wss://127.0.0.1:<port>/".
    std::string Url() const;

    // Stops answering pings (the client's pong deadline then passes).
    void SetDropPongs (bool drop);
    // Holds (or releases) the relay's event loop: nothing is read, answered or relayed while
    // held, so a client's send queue fills. Returns once the loop is held.
    void SetLoopHeld (bool held);
    // How talking peers are numbered in header bytes 20 to 23 of the talkback packets relayed:
    // each connection gets the next id from `first` on, as relays that count from 0 or 1 do
    // (2 unless set); with no value the field is left as the sender wrote it. Set before the
    // first talkback packet.
    void SetFirstTalkbackId (std::optional<uint32_t> first);
    // Refuses the WebSocket upgrade of new connections.
    void SetRefuseUpgrade (bool refuse);
    // Sends a text (or binary) message to every open connection.
    void InjectText (const std::string& text);
    void InjectBinary (const std::string& bytes);
    // Sends a ping to every open connection.
    void PingAll();
    // Closes every open connection with `code` and `reason`.
    void CloseAll (int code, const std::string& reason);
    // Closes the connection that sends the next message with `code` and `reason`, as soon as
    // that message arrives (once). With `thenHoldLoop` the loop is held right after the close
    // frame has gone out (as SetLoopHeld (true)): the relay neither reads the answer, nor shuts
    // TLS down, nor closes TCP until SetLoopHeld (false).
    void CloseOnNextMessage (int code, const std::string& reason, bool thenHoldLoop = false);

    // Keeps received payloads for GetReceived (on by default; off for long runs).
    void SetKeepPayloads (bool keep);
    // Messages and payload bytes received so far (kept or not).
    uint64_t GetReceivedCount() const;
    uint64_t GetReceivedBytes() const;
    // Everything received so far, in order.
    std::vector<Received> GetReceived() const;
    // Received texts whose "command" is `command`.
    std::vector<std::string> GetCommands (const std::string& command) const;
    // Waits until `count` messages with `command` have arrived; false on time-out.
    bool WaitForCommand (const std::string& command, size_t count, std::chrono::milliseconds timeout) const;
    // Pings received from clients.
    int GetPingCount() const;
    // Pongs received (answers to our pings).
    int GetPongCount() const;
    // Close codes that clients sent when they closed.
    std::vector<int> GetCloseCodes() const;
    // Connections currently open.
    int GetOpenCount() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m;
};

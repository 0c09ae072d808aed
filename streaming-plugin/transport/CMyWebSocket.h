#pragma once
#include "CMyTransportLayer.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

// The TLS WebSocket transport: websocketpp's asio TLS client on its own "driver" worker,
// with a ping timer per open connection. One instance serves one connection attempt.
// A close waits about a second for the relay's answer and another for its TLS shutdown; once
// the connection is closed or failed the socket is closed and the loop ends, whatever the relay
// still does with TCP, so a disconnected transport stops running within about two seconds.
class CMyWebSocket : public CMyTransportLayer
{
public:
    struct Options
    {
        // Time from the open (and between pings) to the next ping.
        unsigned pingIntervalMs = 30000;
        // Time a ping may wait for its pong before RequestDisconnect.
        unsigned pongTimeoutMs = 25000;
        // Trust the system's certificate store.
        bool useSystemTrustStore = true;
        // A PEM file of further trusted certificates (empty for none).
        std::string caFile;
        // Binary messages are dropped whole while this many bytes wait to be written.
        size_t sendQueueCapBytes = 1u << 20;
    };

    // A transport with the default options.
    CMyWebSocket();
    // A transport with `options`.
    explicit CMyWebSocket (Options options);
    // Disconnects synchronously (waits for the driver thread), then stops every timer.
    ~CMyWebSocket() override;

    bool Init (std::string url) override;
    void Disconnect (bool sync) override;
    bool Send (std::string text) override;
    bool Send (const nlohmann::json& message) override;
    bool Send (std::vector<uint8_t> bytes) override;
    bool IsConnected() const override;
    bool IsRunning() const override;
    // Stops the event loop and waits at most `timeoutMs` for the driver thread; never kills it.
    bool ForceClose (int timeoutMs) override;
    bool Connect() override;

    // Binary messages dropped because the send queue was over its cap.
    uint64_t GetDroppedBinaryCount() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m;
};

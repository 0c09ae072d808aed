#pragma once
#include "CMyTransportLayerCallback.h"

#include <nlohmann/json_fwd.hpp>

#include <atomic>
#include <string>
#include <vector>

// A message transport as the control session and the engine see it.
class CMyTransportLayer
{
public:
    virtual ~CMyTransportLayer() = default;
    // Prepares the endpoint for `url` and starts connecting; false when it cannot start.
    virtual bool Init (std::string url) = 0;
    // Closes the connection; with `sync` waits until the transport's thread has ended.
    virtual void Disconnect (bool /*sync*/) {}
    // Sends one text message; false when not sent.
    virtual bool Send (std::string text) = 0;
    // Sends one JSON value as compact text; false when not sent.
    virtual bool Send (const nlohmann::json& message) = 0;
    // Sends one binary message; false when not sent.
    virtual bool Send (std::vector<uint8_t> bytes) = 0;
    // True while the connection is open.
    virtual bool IsConnected() const = 0;
    // True while the transport's thread runs.
    virtual bool IsRunning() const = 0;
    // Stops the transport's thread, waiting at most `timeoutMs`; true when it has ended.
    virtual bool ForceClose (int timeoutMs) = 0;
    // Creates the connection to the stored URL and starts the thread.
    virtual bool Connect() = 0;

    // Receiver of events (not owned); null detaches. Read once per event.
    std::atomic<CMyTransportLayerCallback*> callback { nullptr };
};

#pragma once
#include <cstdint>
#include <string>
#include <vector>

// What a transport reports to its owner; called on the transport's "driver" thread.
class CMyTransportLayerCallback
{
public:
    virtual ~CMyTransportLayerCallback() = default;
    // One received text message.
    virtual void OnData (std::string text) = 0;
    // One received binary message.
    virtual void OnData (std::vector<uint8_t> bytes) = 0;
    // The connection opened (connected true), or closed or failed (failed says which).
    virtual void OnConnectionState (bool connected, bool failed) = 0;
    // A transport event for the owner's log.
    virtual void Log (std::string text, int level) = 0;
    // The peer stopped answering pings.
    virtual void RequestDisconnect() = 0;
};

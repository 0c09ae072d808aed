#pragma once
#include "ConnectionFields.h"
#include "ConnectionSetup.h"
#include "CMyRtc.h"
#include "CMyTransportLayer.h"

#include <functional>
#include <memory>
#include <string>

// What a connection attempt needs from its engine besides the session and the set-up.
struct SessionConnectorHooks
{
    // Rebuilds the audio path with rendering suspended around it (may be empty).
    std::function<void()> rebuildAudioPath;
    // Makes the transport of a new connection (a CMyWebSocket by default when empty).
    std::function<std::shared_ptr<CMyTransportLayer>()> makeTransport;
};

// Starts a connection: writes the "[01] CTaviskProcess::Connect" line, checks the session is
// idle, applies the link form, checks it implies `role` (admin and unusable links never do),
// rebuilds the audio path, and hands a new transport with the session identity to `rtc`.
// True when the transport accepted the server URL; a refused or empty URL ends the session
// with reason 6. Message thread (the hub lookup may block it up to its time-out); never throws.
bool ConnectSession (CMyRtc& rtc, ConnectionSetup& setup, ConnectionFields& fields, const std::string& link,
                     EConnectionRole role, bool broadcast, const SessionConnectorHooks& hooks = {});

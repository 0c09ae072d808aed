#pragma once
#include <cstdint>

// Why a streaming session ended or failed to open, passed with every state change.
// The relay may send values outside this list; they are carried through unchanged.
enum class EServerDisconnectReason : int32_t
{
    none = 0,               // no reason
    ownRequest = 1,         // the value this side sends in its own "disconnect" message
    ownerDisconnected = 2,  // the session's owner left
    invalidPassword = 3,    // the password was refused
    sessionNotFound = 4,    // no session with that id exists
    ownerExists = 5,        // an owner with the same session id is already connected
    connectionFailed = 6    // the connection to the relay failed (set by this side)
};

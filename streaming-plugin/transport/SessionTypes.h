#pragma once
#include <cstdint>

// Role of this participant in a session (names as in the control messages).
enum class EConnectionRole : int32_t
{
    none = 0,
    owner = 1,
    client = 2,
    admin = 3
};

// Why a session ended or failed to open; passed with every state report.
enum EServerDisconnectReason : int32_t
{
    kDisconnectReasonNone = 0,
    kDisconnectReasonSelf = 1,          // what this side sends in its own "disconnect"
    kDisconnectReasonOwnerLeft = 2,
    kDisconnectReasonInvalidPassword = 3,
    kDisconnectReasonNoSession = 4,
    kDisconnectReasonDuplicateOwner = 5,
    kDisconnectReasonConnectionFailed = 6
};

// Session states of the control session.
enum ESessionState : int32_t
{
    kSessionNone = 0,
    kSessionConnecting = 1,
    kSessionPending = 2,
    kSessionConnected = 3,
    kSessionDisconnecting = 4
};

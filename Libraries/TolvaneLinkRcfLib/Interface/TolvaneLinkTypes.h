#pragma once
#include <cstdint>
#include <string>

namespace rcall { class Archive; }

// Kind of a registering client.
enum class ClientType : std::int32_t
{
    None = 0,          // not set
    DAW = 1,           // a track registered by a link plug-in in a DAW
    Application = 2    // an outside application attached to a source
};

// What a broadcast reports.
enum class BroadcastReason : std::int32_t
{
    None = 0,
    SubscriberConnected = 1,
    SubscriberDisconnected = 2,
    TrackAdded = 3,
    TrackUpdated = 4,
    TrackRemoved = 5,
    DawIsClosed = 6,
    ApplicationIsClosed = 7
};

// Detail of a broadcast; always None.
enum class BroadcastSubreason : std::int32_t
{
    None = 0
};

// Plug-in format of a sending plug-in.
enum class EPluginWrapperType : std::int32_t
{
    NotSet = -1,
    VST = 0,
    AU = 1,
    AAX = 2
};

// DAW recognised from a host name.
enum class EDAWType : std::int32_t
{
    NotSet = -1,
    Other = 0,
    Reaper = 1,
    Nuendo = 2,
    Cubase = 3,
    ProTools = 4,
    Logic = 5
};

// Result of every remote method and exported function: 0 success, failures negative.
enum class TolvaneLinkServiceErrorCode : std::int32_t
{
    Success = 0,
    VersionMismatch = -1,
    InvalidSignature = -2,
    InvalidParameter = -3,
    InternalException = -4,
    FailedToPublish = -5,
    FailedToSubscribe = -6,
    FailedToPublishCallback = -7,
    TrackInfoAlreadyExist = -8,
    TrackInfoDoesNotExist = -9,
    EmptyTrackInfo = -10,
    AlreadyInitialized = -11,
    NotInitialized = -12,
    SessionAlreadyExist = -13,
    SessionDoesNotExist = -14,
    ClientNotInitialized = -15,
    FailedToInitialize = -16,
    FailedToLoadDyLib = -17,
    OffsetAlreadyInUse = -18,
    Unset = -1000
};

// One registered DAW track or application client. Field order is the wire order.
struct TrackInfo
{
    ClientType clientType = ClientType::None;
    std::string hostName;
    std::string trackName;
    std::string applicationName;
    std::string uuid;
    std::int32_t offset = -1;
    bool dawAttached = false;
    bool applicationAttached = false;
    std::int32_t numInputChannels = 0;
    std::int32_t numOutputChannels = 0;
    std::int32_t inputChannelFormat = 1;
    EPluginWrapperType pluginWrapperType = EPluginWrapperType::NotSet;
    EDAWType dawType = EDAWType::NotSet;
    std::int32_t sampleRate = 0;

    // Reads or writes every field, in declaration order.
    void serialize (rcall::Archive& archive);
};

// Shorthand for the error codes.
using ErrorCode = TolvaneLinkServiceErrorCode;

// Accompanies every remote call.
struct ClientContext
{
    std::string signature;     // handed out by the service in authenticate
    std::string connectionId;  // the handle's publisher connection identifier
};

// Reads or writes a ClientContext, signature first.
void serialize (rcall::Archive& archive, ClientContext& context);

// One broadcast.
struct CallbackInfo
{
    BroadcastReason reason = BroadcastReason::None;
    BroadcastSubreason subreason = BroadcastSubreason::None;
    std::int64_t value = 0;

    // Reads or writes reason, subreason, value.
    void serialize (rcall::Archive& archive);
};

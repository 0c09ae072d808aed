#pragma once
// The link protocol shared by the client library and the service: records, socket names and
// the two remote interfaces with their method numbers.
#include "TolvaneLinkTypes.h"

#include <cstdint>

// Socket name of the service's request server.
static const char* const TolvaneLinkServer_Name = "ITolvaneLinkServer";
// Socket name of the service's broadcast publisher.
static const char* const TolvaneLinkPublisher_Name = "TolvaneLinkPublisher";
// Socket name of a library handle's own server.
static const char* const TolvaneLinkSubscriber_Name = "TolvaneLinkSubscriber";

// Interface version passed by the library in authenticate.
static const int TolvaneLinkService_Interface_Version = 1;

// The service's request interface; every method is a two-way call returning an error code.
struct I_TolvaneLinkService
{
    // Interface name on the wire (also the binding name).
    static const char* getInterfaceName() { return "I_TolvaneLinkService"; }

    // Method numbers on the wire, in declaration order.
    enum MethodId : std::int32_t
    {
        Id_authenticate = 0,
        Id_addTrackInfo = 1,
        Id_updateTrackInfo = 2,
        Id_updateTrackInfos = 3,
        Id_removeTrackInfo = 4,
        Id_getTrackInfos = 5,
        Id_closeDAW = 6,
        Id_closeApplication = 7
    };
};

// The one-way broadcast interface; its name is also the publish and subscribe topic.
struct I_TolvaneLinkCallbackService
{
    // Interface and topic name on the wire.
    static const char* getInterfaceName() { return "I_TolvaneLinkCallbackService"; }

    // Method numbers on the wire.
    enum MethodId : std::int32_t
    {
        Id_callback = 0
    };
};

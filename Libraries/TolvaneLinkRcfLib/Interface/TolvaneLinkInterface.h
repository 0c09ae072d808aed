#pragma once
// The link protocol shared by the client library and the service: records, socket names and
// the two remote interfaces with their method numbers.
#include "RemoteCall/ClientStub.h"
#include "RemoteCall/ServantBinding.h"
#include "TolvaneLinkTypes.h"

#include <cstdint>
#include <string>
#include <vector>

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

    // Binds the methods of `impl` (the service) in declaration order.
    template <typename Impl>
    static void bind (rcall::ServantBinding& binding, Impl& impl)
    {
        binding.method (Id_authenticate, impl, &Impl::authenticate);
        binding.method (Id_addTrackInfo, impl, &Impl::addTrackInfo);
        binding.method (Id_updateTrackInfo, impl, &Impl::updateTrackInfo);
        binding.method (Id_updateTrackInfos, impl, &Impl::updateTrackInfos);
        binding.method (Id_removeTrackInfo, impl, &Impl::removeTrackInfo);
        binding.method (Id_getTrackInfos, impl, &Impl::getTrackInfos);
        binding.method (Id_closeDAW, impl, &Impl::closeDAW);
        binding.method (Id_closeApplication, impl, &Impl::closeApplication);
    }

    // The client proxy over a call channel (Base); each method makes the synchronous call.
    template <typename Base>
    class ClientT : public Base
    {
    public:
        // A proxy on `target` (for rcall::ClientStub: the server's socket path).
        template <typename Target>
        explicit ClientT (Target&& target) : Base (std::forward<Target> (target), getInterfaceName()) {}

        // Method 0: the context comes back with the service's signature.
        TolvaneLinkServiceErrorCode authenticate (int version, ClientContext& context)
        {
            return this->template call<TolvaneLinkServiceErrorCode, int, ClientContext&> (Id_authenticate, version, context);
        }
        // Method 1: the track comes back with its uuid.
        TolvaneLinkServiceErrorCode addTrackInfo (const ClientContext& context, TrackInfo& info)
        {
            return this->template call<TolvaneLinkServiceErrorCode, const ClientContext&, TrackInfo&> (Id_addTrackInfo, context, info);
        }
        // Method 2.
        TolvaneLinkServiceErrorCode updateTrackInfo (const ClientContext& context, const TrackInfo& info)
        {
            return this->template call<TolvaneLinkServiceErrorCode, const ClientContext&, const TrackInfo&> (Id_updateTrackInfo, context, info);
        }
        // Method 3: the whole list in one call.
        TolvaneLinkServiceErrorCode updateTrackInfos (const ClientContext& context, const std::vector<TrackInfo>& infos)
        {
            return this->template call<TolvaneLinkServiceErrorCode, const ClientContext&, const std::vector<TrackInfo>&> (Id_updateTrackInfos, context, infos);
        }
        // Method 4.
        TolvaneLinkServiceErrorCode removeTrackInfo (const ClientContext& context, TrackInfo& info)
        {
            return this->template call<TolvaneLinkServiceErrorCode, const ClientContext&, TrackInfo&> (Id_removeTrackInfo, context, info);
        }
        // Method 5: the list comes back filled.
        TolvaneLinkServiceErrorCode getTrackInfos (const ClientContext& context, std::vector<TrackInfo>& infos)
        {
            return this->template call<TolvaneLinkServiceErrorCode, const ClientContext&, std::vector<TrackInfo>&> (Id_getTrackInfos, context, infos);
        }
        // Method 6.
        TolvaneLinkServiceErrorCode closeDAW (const ClientContext& context, TrackInfo& info)
        {
            return this->template call<TolvaneLinkServiceErrorCode, const ClientContext&, TrackInfo&> (Id_closeDAW, context, info);
        }
        // Method 7.
        TolvaneLinkServiceErrorCode closeApplication (const ClientContext& context, TrackInfo& info)
        {
            return this->template call<TolvaneLinkServiceErrorCode, const ClientContext&, TrackInfo&> (Id_closeApplication, context, info);
        }
    };

    // The client proxy on the service's socket path.
    using Client = ClientT<rcall::ClientStub>;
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

    // Binds the servant's one-way callback.
    template <typename Impl>
    static void bind (rcall::ServantBinding& binding, Impl& impl)
    {
        binding.oneway (Id_callback, impl, &Impl::callback);
    }

    // The sending proxy over a channel (a client stub, or a publisher's channel).
    template <typename Base>
    class ClientT : public Base
    {
    public:
        // A proxy on `target`.
        template <typename Target>
        explicit ClientT (Target&& target) : Base (std::forward<Target> (target), getInterfaceName()) {}

        // Method 0, one-way.
        void callback (const CallbackInfo& info) { this->template oneway<const CallbackInfo&> (Id_callback, info); }
    };
};

// The client proxy of an interface, in the remote-call library's spelling.
template <typename I>
using RcfClient = typename I::Client;

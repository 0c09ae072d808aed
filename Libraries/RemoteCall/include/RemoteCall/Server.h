#pragma once
#include "RemoteCall/Publisher.h"
#include "RemoteCall/ServantBinding.h"
#include "RemoteCall/ServerLimits.h"
#include "RemoteCall/Subscription.h"

#include <memory>
#include <string>
#include <thread>

namespace rcall {

class ServerCore;

// A remote-call server on one Unix-domain endpoint (or none, for a server that only carries
// subscriptions). One dispatch thread runs every connection; calls on one connection run in
// order. Every accepted peer must run as this process's user (SO_PEERCRED).
class Server
{
public:
    // A server without an endpoint.
    Server();
    // A server that will listen at `path` (the caller removes a stale file first).
    explicit Server (const std::string& path);
    // Stops the server.
    ~Server();
    Server (const Server&) = delete;
    Server& operator= (const Server&) = delete;

    // Binds `servant` to interface I, under I's name unless `bindingName` is given.
    template <typename I, typename Impl>
    void bind (Impl& servant, const std::string& bindingName = "")
    {
        auto binding = std::make_shared<ServantBinding>();
        I::bind (*binding, servant);
        addBinding (bindingName.empty() ? I::getInterfaceName() : bindingName, std::move (binding));
    }

    // Sets what the server grants its peers; takes effect at the next start.
    void setLimits (const ServerLimits& limits);
    // What the server grants its peers.
    ServerLimits getLimits() const;

    // Binds the endpoint and starts the dispatch thread; raises rcall::Exception on failure.
    void start();
    // Closes every connection and joins the dispatch thread.
    void stop();
    // True between start and stop.
    bool isStarted() const;

    // A publisher of interface I on this server.
    template <typename I>
    std::shared_ptr<Publisher<I>> createPublisher (PublisherParms parms = {})
    {
        if (parms.getTopicName().empty())
            parms.setTopicName (I::getInterfaceName());
        return std::make_shared<Publisher<I>> (addPublisher (parms));
    }

    // Subscribes `servant` to interface I at a publisher; returns once accepted. The server
    // must be started; raises rcall::Exception when the publisher cannot be reached or refuses.
    template <typename I, typename Impl>
    std::shared_ptr<Subscription> createSubscription (Impl& servant, SubscriptionParms parms)
    {
        auto binding = std::make_shared<ServantBinding>();
        I::bind (*binding, servant);
        if (parms.getTopicName().empty())
            parms.setTopicName (I::getInterfaceName());
        return subscribe (I::getInterfaceName(), std::move (binding), parms);
    }

    // Connections refused because the peer ran as another user.
    std::size_t getRefusedConnectionCount() const;
    // Connections closed because of a malformed or oversized frame.
    std::size_t getMalformedConnectionCount() const;
    // Connections closed because the server was at its connection cap.
    std::size_t getCappedConnectionCount() const;
    // Connections closed because their process was at its connection cap.
    std::size_t getProcessCappedConnectionCount() const;
    // Connections closed because their replies were not read in time.
    std::size_t getUndrainedConnectionCount() const;
    // Connections closed because a frame did not complete in time.
    std::size_t getStalledConnectionCount() const;

private:
    void addBinding (const std::string& name, std::shared_ptr<ServantBinding> binding);
    std::shared_ptr<PublisherCore> addPublisher (const PublisherParms& parms);
    std::shared_ptr<Subscription> subscribe (const std::string& interfaceName, std::shared_ptr<ServantBinding> binding,
                                             const SubscriptionParms& parms);

    std::shared_ptr<ServerCore> core;
    std::thread thread;
};

} // namespace rcall

#pragma once
#include "RemoteCall/PublisherParms.h"
#include "RemoteCall/Wire.h"

#include <memory>
#include <string>

namespace rcall {

class PublisherCore;

// The sending side of a publisher: one-way calls encoded once and queued to every current
// subscriber. Never waits for a subscriber; keeps order per subscriber.
class PublishChannel
{
public:
    // A channel onto `core` for `interfaceName`.
    PublishChannel (std::shared_ptr<PublisherCore> core, const std::string& interfaceName);
    virtual ~PublishChannel();
    PublishChannel (const PublishChannel&) = delete;
    PublishChannel& operator= (const PublishChannel&) = delete;

    // Publishes one-way method `id` to all subscribers.
    template <typename... P>
    void oneway (std::int32_t id, typename Identity<P>::type... args)
    {
        Archive out;
        beginFrame (out, MessageKind::OneWay);
        out & interfaceName & id;
        ((void) (out & const_cast<std::decay_t<P>&> (args)), ...);
        publishFrame (finishFrame (out));
    }

    // Number of current subscribers.
    std::size_t getSubscriberCount() const;
    // True while a subscription with this publisher connection identifier stands.
    bool isSubscriberConnected (const std::string& connectionId) const;
    // Stops publishing and closes every subscriber connection (no disconnect callbacks).
    void close();

private:
    void publishFrame (std::vector<std::uint8_t>&& frame);

    std::shared_ptr<PublisherCore> core;
    std::string interfaceName;
};

// A publisher of interface I, made by Server::createPublisher. publish() gives the
// interface's proxy whose one-way methods go to all subscribers.
template <typename I>
class Publisher
{
public:
    // Wraps a publisher core; used by Server.
    explicit Publisher (std::shared_ptr<PublisherCore> core) : proxy (std::move (core)) {}
    // Closes the publisher.
    ~Publisher() { proxy.close(); }

    // The proxy through which one-way calls are published.
    typename I::template ClientT<PublishChannel>& publish() { return proxy; }
    // Number of current subscribers.
    std::size_t getSubscriberCount() const { return proxy.getSubscriberCount(); }
    // True while a subscription with this publisher connection identifier stands.
    bool isSubscriberConnected (const std::string& connectionId) const { return proxy.isSubscriberConnected (connectionId); }
    // Stops publishing and closes the subscriber connections.
    void close() { proxy.close(); }

private:
    typename I::template ClientT<PublishChannel> proxy;
};

} // namespace rcall

#pragma once
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "RemoteCall/Wire.h"

namespace rcall {

class Connection;
class ServerCore;
class Session;

// Settings of a subscription: the publisher's endpoint and the on-disconnect callback.
class SubscriptionParms
{
public:
    // Runs once when the connection to the publisher drops (not when closed locally).
    using DisconnectCallback = std::function<void (Session& session)>;

    // Socket path of the publisher.
    void setPublisherEndpoint (const std::string& path) { publisherPath = path; }
    // Sets the on-disconnect callback.
    void setOnSubscriptionDisconnect (DisconnectCallback callback) { onDisconnect = std::move (callback); }
    // Sets the topic (default: the interface name).
    void setTopicName (const std::string& name) { topic = name; }
    // Time allowed to connect and be accepted.
    void setConnectTimeout (std::chrono::milliseconds timeout) { connectTimeout = timeout; }

    // The publisher's socket path.
    const std::string& getPublisherEndpoint() const { return publisherPath; }
    // The on-disconnect callback.
    const DisconnectCallback& getOnSubscriptionDisconnect() const { return onDisconnect; }
    // The topic.
    const std::string& getTopicName() const { return topic; }
    // The connect time-out.
    std::chrono::milliseconds getConnectTimeout() const { return connectTimeout; }

private:
    std::string publisherPath;
    DisconnectCallback onDisconnect;
    std::string topic;
    std::chrono::milliseconds connectTimeout = defaultConnectTimeout;
};

// A standing subscription, made by Server::createSubscription. Its broadcasts are dispatched
// to the servant on the server's transport thread. Destroying it closes the connection.
class Subscription
{
public:
    // Used by Server.
    Subscription (std::weak_ptr<ServerCore> server, std::weak_ptr<Connection> connection, std::string connectionId);
    // Closes the connection.
    ~Subscription();
    Subscription (const Subscription&) = delete;
    Subscription& operator= (const Subscription&) = delete;

    // The identifier the publisher gave this subscription.
    const std::string& getPublisherConnectionId() const { return connectionId; }
    // True while the connection to the publisher stands.
    bool isConnected() const;
    // Closes the connection; no broadcast is dispatched after this returns (unless called
    // from a broadcast being dispatched) and the on-disconnect callback does not run.
    void close();

private:
    std::weak_ptr<ServerCore> server;
    std::weak_ptr<Connection> connection;
    std::string connectionId;
};

} // namespace rcall

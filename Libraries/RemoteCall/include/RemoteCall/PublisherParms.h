#pragma once
#include <cstddef>
#include <functional>
#include <string>

namespace rcall {

class Session;

// Settings of a publisher: its topic, its subscriber callbacks and the per-subscriber cap.
class PublisherParms
{
public:
    // Decides whether a subscriber may join; runs on the server's thread.
    using ConnectCallback = std::function<bool (Session& session, const std::string& topic)>;
    // Told when a subscriber's connection ended; runs on the server's thread.
    using DisconnectCallback = std::function<void (Session& session, const std::string& topic)>;

    // Sets the subscriber-connect callback (default: accept all).
    void setOnSubscriberConnect (ConnectCallback callback) { onConnect = std::move (callback); }
    // Sets the subscriber-disconnect callback.
    void setOnSubscriberDisconnect (DisconnectCallback callback) { onDisconnect = std::move (callback); }
    // Sets the topic (default: the interface name).
    void setTopicName (const std::string& name) { topic = name; }
    // Bytes that may wait for one subscriber before it is dropped as stalled.
    void setMaxQueuedBytes (std::size_t bytes) { maxQueuedBytes = bytes; }

    // The subscriber-connect callback.
    const ConnectCallback& getOnSubscriberConnect() const { return onConnect; }
    // The subscriber-disconnect callback.
    const DisconnectCallback& getOnSubscriberDisconnect() const { return onDisconnect; }
    // The topic.
    const std::string& getTopicName() const { return topic; }
    // The per-subscriber cap in bytes.
    std::size_t getMaxQueuedBytes() const { return maxQueuedBytes; }

private:
    ConnectCallback onConnect;
    DisconnectCallback onDisconnect;
    std::string topic;
    std::size_t maxQueuedBytes = 4u * 1024u * 1024u;
};

} // namespace rcall

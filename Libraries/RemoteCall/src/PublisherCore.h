#pragma once
#include "Connection.h"

#include "RemoteCall/PublisherParms.h"

#include <atomic>
#include <mutex>
#include <set>
#include <memory>
#include <vector>

namespace rcall {

// The state of one publisher: its settings and its subscribers. Publishing posts the frame
// to the dispatch thread, which queues it on every subscriber.
class PublisherCore : public std::enable_shared_from_this<PublisherCore>
{
public:
    // A publisher on `server` with `parms`.
    PublisherCore (std::weak_ptr<ServerCore> server, PublisherParms parms);

    // Queues `frame` to all subscribers without waiting (any thread).
    void publish (Connection::Frame frame);
    // Stops publishing and closes all subscriber connections without callbacks (any thread).
    void close();
    // Number of current subscribers.
    std::size_t getSubscriberCount() const { return subscriberCount.load(); }
    // True while a subscription with this publisher connection identifier stands (any thread).
    bool isSubscriberConnected (const std::string& connectionId);

    // Asks the connect callback, names the session and adds it (dispatch thread); false when refused.
    bool accept (const std::shared_ptr<Connection>& connection, std::string& connectionId);
    // Forgets a closed subscriber and, with `notify`, tells the disconnect callback (dispatch thread).
    void removeSubscriber (Connection& connection, bool notify);
    // The settings.
    const PublisherParms& getParms() const { return parms; }

private:
    std::weak_ptr<ServerCore> server;
    const PublisherParms parms;
    std::atomic<bool> closed { false };
    std::atomic<std::size_t> subscriberCount { 0 };
    std::vector<std::shared_ptr<Connection>> subscribers;
    std::mutex liveMutex;
    std::set<std::string> liveIds;
};

// A fresh random UUID in lower-case text.
std::string makeUuid();

} // namespace rcall

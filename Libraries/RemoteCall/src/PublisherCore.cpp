/*
 * Hands published frames to a topic's subscribers through the server's dispatch thread. The
 * subscriber list is edited only there, so it needs no lock; what other threads ask for is kept
 * beside it, as an atomic count and a set of identifiers under liveMutex. accept adds a
 * connection, and the connection's own close leads back to removeSubscriber. PublishChannel is a
 * thin front that forwards to the shared core.
 */
#include "PublisherCore.h"

#include "RemoteCall/Publisher.h"

#include <algorithm>
#include <uuid/uuid.h>

namespace rcall {

std::string makeUuid()
{
    uuid_t id;
    uuid_generate (id);
    // A UUID in text has 36 characters, and the last byte is for the terminator.
    char text[37] = {};
    uuid_unparse_lower (id, text);
    return text;
}

PublisherCore::PublisherCore (std::weak_ptr<ServerCore> owner, PublisherParms settings)
    : server (std::move (owner)), parms (std::move (settings))
{
}

void PublisherCore::publish (Connection::Frame frame)
{
    if (closed)
        return;
    auto owner = server.lock();
    if (owner == nullptr || ! owner->running)
        return;
    // The task holds the core and the frame alive until it runs. All subscribers share the one
    // frame, so its bytes are not copied for each.
    asio::post (owner->io, [self = shared_from_this(), frame = std::move (frame)] {
        // The publisher may have been closed between the post and this moment.
        if (self->closed)
            return;
        // Copy: a send can drop a stalled subscriber, which edits the list.
        const auto targets = self->subscribers;
        for (const auto& connection : targets)
            connection->send (frame, self->parms.getMaxQueuedBytes());
    });
}

void PublisherCore::close()
{
    // The exchange lets only the first caller do the closing.
    if (closed.exchange (true))
        return;
    auto owner = server.lock();
    if (owner == nullptr)
        return;
    owner->runOnDispatchThread ([this] {
        // Each connection's close calls removeSubscriber, which erases from `subscribers`, so the
        // loop walks a copy.
        const auto targets = subscribers;
        for (const auto& connection : targets)
            connection->close (false);
        subscribers.clear();
        subscriberCount = 0;
        std::lock_guard<std::mutex> lock (liveMutex);
        liveIds.clear();
    });
}

bool PublisherCore::accept (const std::shared_ptr<Connection>& connection, std::string& connectionId)
{
    if (closed)
        return false;
    // The callback decides before anything is recorded, so a refusal leaves nothing to undo.
    const auto& onConnect = parms.getOnSubscriberConnect();
    if (onConnect && ! onConnect (connection->getSession(), parms.getTopicName()))
        return false;
    connectionId = makeUuid();
    // removeSubscriber reads the identifier back from the session to erase it from liveIds.
    connection->getSession().setResponseUserData (connectionId);
    {
        std::lock_guard<std::mutex> lock (liveMutex);
        liveIds.insert (connectionId);
    }
    subscribers.push_back (connection);
    subscriberCount = subscribers.size();
    return true;
}

bool PublisherCore::isSubscriberConnected (const std::string& connectionId)
{
    std::lock_guard<std::mutex> lock (liveMutex);
    return liveIds.count (connectionId) > 0;
}

void PublisherCore::removeSubscriber (Connection& connection, bool notify)
{
    const auto it = std::find_if (subscribers.begin(), subscribers.end(),
                                  [&connection] (const auto& s) { return s.get() == &connection; });
    if (it == subscribers.end())
        return;
    // Erasing may drop the list's last hold on the connection, and `connection` is still used
    // below.
    auto keep = *it;
    subscribers.erase (it);
    {
        std::lock_guard<std::mutex> lock (liveMutex);
        liveIds.erase (connection.getSession().getResponseUserData());
    }
    subscriberCount = subscribers.size();
    if (notify && ! closed && parms.getOnSubscriberDisconnect())
        parms.getOnSubscriberDisconnect() (connection.getSession(), parms.getTopicName());
}

PublishChannel::PublishChannel (std::shared_ptr<PublisherCore> c, const std::string& name)
    : core (std::move (c)), interfaceName (name)
{
}

PublishChannel::~PublishChannel() = default;

std::size_t PublishChannel::getSubscriberCount() const
{
    return core->getSubscriberCount();
}

bool PublishChannel::isSubscriberConnected (const std::string& connectionId) const
{
    return core->isSubscriberConnected (connectionId);
}

void PublishChannel::close()
{
    core->close();
}

void PublishChannel::publishFrame (std::vector<std::uint8_t>&& frame)
{
    core->publish (std::make_shared<const std::vector<std::uint8_t>> (std::move (frame)));
}

} // namespace rcall

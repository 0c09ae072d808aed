/*
 * Serves a publisher on a socket path from its own thread and sends queued broadcasts to the
 * subscribers. Callers append to a bounded queue and signal a condition variable; the thread
 * wakes, takes the items in order and hands each one to publish. Connects and disconnects of
 * subscribers are passed to the session manager under managerMutex. The publisher pointer is
 * shared under publisherMutex and is null before the server is up and after the loop ends, so its
 * users must accept null.
 */
#include "TolvaneLinkPublisher.h"

#include "LinkLog.h"
#include "RemoteCall/Server.h"
#include "RemoteCall/Session.h"
#include "RemoteCall/ServerLimits.h"
#include "TolvaneLinkHelper.h"

#include <unistd.h>

using E = TolvaneLinkServiceErrorCode;

namespace {
// Each authenticated client is a standing subscription and holds at most one DAW track, so the
// publisher's connection cap bounds the track list. With every text at its cut length the
// whole list must still fit one reply frame, or one client could make it unreadable for all.
constexpr std::size_t longestListedTrack = 4 + 4 * (4 + TolvaneLinkHelper::maxTextBytes) + 4 + 2 + 6 * 4;
constexpr std::size_t listReplyOverhead = 4 + 4 + 4 + 4;   // frame length, kind, result, count
static_assert (rcall::ServerLimits {}.maxConnections * longestListedTrack + listReplyOverhead <= rcall::Archive::maxMessageSize,
               "the track list of a full service must fit one frame");
} // namespace

TolvaneLinkPublisher::TolvaneLinkPublisher (const std::string& socketPath) : path (socketPath) {}

TolvaneLinkPublisher::~TolvaneLinkPublisher()
{
    // The thread uses members of this class, so it must end before they are destroyed; the base
    // destructor would run too late for that.
    stop();
}

void TolvaneLinkPublisher::setSessionManager (SessionManager* manager)
{
    // A manager must not call this from inside its own report: the report already holds this
    // non-recursive mutex.
    std::lock_guard<std::mutex> lock (managerMutex);
    sessionManager = manager;
}

bool TolvaneLinkPublisher::enqueue (const SubscriberInfo& item)
{
    // The newest item is refused and the waiting ones are kept. With 10000 items waiting, the next
    // is lost and logged; later refusals stay silent until an accepted item clears the flag.
    if (queue.size() >= maxQueuedItems)
    {
        // Nothing sends (the publisher failed): keep memory bounded.
        if (! overflowLogged.exchange (true))
            logText ("TolvaneLinkPublisher::pushItem -> queue full (%zu items), broadcasts are dropped\n", maxQueuedItems);
        return false;
    }
    overflowLogged = false;
    queue.push (item);
    return true;
}

void TolvaneLinkPublisher::pushItem (const SubscriberInfo& item)
{
    enqueue (item);
    // The item is queued before this lock is taken, so the thread either sees it in its wait
    // condition or is already waiting when notified. Without the lock the signal could fall
    // between that check and the wait and be lost.
    std::lock_guard<std::mutex> lock (waitMutex);
    waitCondition.notify_one();
}

void TolvaneLinkPublisher::pushItems (const std::vector<SubscriberInfo>& items)
{
    for (const auto& item : items)
        enqueue (item);
    std::lock_guard<std::mutex> lock (waitMutex);
    // One signal is enough for the whole batch, because the loop drains the queue before it waits
    // again.
    waitCondition.notify_one();
}

bool TolvaneLinkPublisher::isSubscriptionLive (const std::string& connectionId)
{
    std::lock_guard<std::mutex> lock (publisherMutex);
    return publisher != nullptr && publisher->isSubscriberConnected (connectionId);
}

bool TolvaneLinkPublisher::stop()
{
    {
        // The flag is set before the signal, since the woken thread looks for it in its wait
        // condition.
        std::lock_guard<std::mutex> lock (mutex);
        stopRequested = true;
    }
    {
        // The wake-up item is never sent: the loop checks the stop request first.
        std::lock_guard<std::mutex> lock (waitMutex);
        waitCondition.notify_one();
    }
    return TolvaneLinkThreadBase::stop();
}

bool TolvaneLinkPublisher::onSubscriberConnect (rcall::Session& session, const std::string& topic)
{
    logText ("onSubscriberConnect(%p, %s, userData:%s)\n", static_cast<void*> (&session), topic.c_str(),
             session.getResponseUserData().c_str());
    std::lock_guard<std::mutex> lock (managerMutex);
    if (sessionManager != nullptr)
        sessionManager->onSubscriberConnect (session, topic);
    return true;
}

void TolvaneLinkPublisher::onSubscriberDisconnect (rcall::Session& session, const std::string& topic)
{
    // The manager gets this text as its third argument; TolvaneLinkServer takes it as the
    // identifier of the client to close.
    const auto userData = session.getResponseUserData();
    logText ("onSubscriberDisconnect(%p, %s, userData:%s)\n", static_cast<void*> (&session), topic.c_str(), userData.c_str());
    std::lock_guard<std::mutex> lock (managerMutex);
    if (sessionManager != nullptr)
        sessionManager->onSubscriberDisconnect (session, topic, userData);
}

void TolvaneLinkPublisher::threadMainLoop()
{
    if (path.empty())
    {
        setErrorCode (E::InvalidParameter);
        setError (true);
        return;
    }
    ::unlink (path.c_str());
    try
    {
        rcall::Server server (path);
        server.start();
        rcall::PublisherParms parms;
        parms.setOnSubscriberConnect ([this] (rcall::Session& s, const std::string& topic) { return onSubscriberConnect (s, topic); });
        parms.setOnSubscriberDisconnect ([this] (rcall::Session& s, const std::string& topic) { onSubscriberDisconnect (s, topic); });
        auto created = server.createPublisher<I_TolvaneLinkCallbackService> (parms);
        {
            std::lock_guard<std::mutex> lock (publisherMutex);
            publisher = created;
        }
        setErrorCode (created != nullptr ? E::Success : E::FailedToPublish);
        // The result code is set before this flag, so a thread that waits for the flag finds the
        // outcome. With a null publisher the loop still runs and its items are discarded by
        // publish.
        setRcfInitialized (true);

        processQueueItems();

        {
            // From here isSubscriptionLive answers false. Both references to the publisher are
            // dropped before the server that made it stops.
            std::lock_guard<std::mutex> lock (publisherMutex);
            publisher.reset();
        }
        created.reset();
        server.stop();
    }
    catch (const rcall::Exception& e)
    {
        logText ("Error: %s\n", e.getErrorMessage().c_str());
        {
            // The local reference and the server are already gone through unwinding; this drops
            // the member's reference too.
            std::lock_guard<std::mutex> lock (publisherMutex);
            publisher.reset();
        }
        {
            std::lock_guard<std::mutex> lock (errorTextMutex);
            errorText = e.getErrorMessage();
        }
        setErrorCode (E::InternalException);
        setError (true);
    }
}

std::string TolvaneLinkPublisher::getErrorText()
{
    std::lock_guard<std::mutex> lock (errorTextMutex);
    return errorText;
}

void TolvaneLinkPublisher::waitForItem()
{
    std::unique_lock<std::mutex> lock (waitMutex);
    // The condition covers spurious wake-ups and items that were pushed before the wait began.
    waitCondition.wait (lock, [this] { return isStopRequested() || queue.size() > 0; });
}

void TolvaneLinkPublisher::processQueueItems()
{
    if (isStopRequested())
        return;
    for (;;)
    {
        waitForItem();
        // The stop is checked before each item: with 50 waiting, the one being sent is finished
        // and the rest stay unsent. Taking front and pop as two calls works because only this
        // thread removes items.
        while (! isStopRequested() && queue.size() > 0)
        {
            const auto item = queue.front();
            queue.pop();
            publish (item.info);
        }
        if (isStopRequested())
            return;
    }
}

E TolvaneLinkPublisher::publish (const CallbackInfo& info)
{
    std::shared_ptr<rcall::Publisher<I_TolvaneLinkCallbackService>> current;
    {
        // Only the copy is made under the lock. The copy keeps the publisher alive during the
        // send, and a slow send does not hold up isSubscriptionLive, which requests call.
        std::lock_guard<std::mutex> lock (publisherMutex);
        current = publisher;
    }
    if (current == nullptr)
        return E::Success;
    try
    {
        current->publish().callback (info);
    }
    catch (const rcall::Exception& e)
    {
        logText ("TolvaneLinkPublisher::publish -> Error: %s\n", e.getErrorMessage().c_str());
        // The loop ignores this code, so a failed broadcast is not retried and the next item
        // follows.
        return E::FailedToPublishCallback;
    }
    return E::Success;
}

/*
 * Sends requests to the link service through one proxy and brings its broadcasts back to a
 * listener on a separate thread. Requests pass through remoteCall, which holds callMutex and turns
 * remote-call exceptions into an error code. Broadcasts enter the queue through onCallback, and
 * threadMainLoop takes them out and calls the listener. The two paths use different mutexes, so a
 * slow request does not keep a broadcast from being queued. At the end the event thread is joined
 * before the proxy and the listener are dropped.
 */
#include "TolvaneLinkClient.h"

#include <cstdio>

using E = TolvaneLinkServiceErrorCode;

// A missing listener or path leaves stub null and the thread unstarted, and so does an exception
// while the proxy is made, because the thread starts last.
TolvaneLinkClient::TolvaneLinkClient (const std::string& serverPath, SubscriberEventListener* eventListener)
{
    if (eventListener == nullptr || serverPath.empty())
        return;
    try
    {
        std::lock_guard<std::mutex> lock (callMutex);
        listener = eventListener;
        stub = std::make_unique<I_TolvaneLinkService::Client> (serverPath);
        ThreadBase::start();
    }
    catch (const rcall::Exception& e)
    {
        std::printf ("TolvaneLinkClient::TolvaneLinkClient -> Error: %s\n", e.what());
        std::fflush (stdout);
    }
}

TolvaneLinkClient::~TolvaneLinkClient()
{
    // The event thread reads listener without callMutex, so it must have ended before listener is
    // cleared below.
    stopEventThread();
    try
    {
        std::lock_guard<std::mutex> lock (callMutex);
        stub.reset();
        listener = nullptr;
    }
    catch (const rcall::Exception& e)
    {
        std::printf ("TolvaneLinkClient::~TolvaneLinkClient -> Error: %s\n", e.what());
        std::fflush (stdout);
    }
}

void TolvaneLinkClient::stopEventThread()
{
    {
        std::lock_guard<std::mutex> lock (mutex);
        // Set before the wake-up item is queued. In the other order the thread could take that
        // item as a real broadcast and deliver it.
        stopRequested = true;
    }
    onCallback (CallbackInfo {});   // wakes the event thread; never delivered
    ThreadBase::stop();
}

bool TolvaneLinkClient::stop()
{
    // Read before the join, after which the thread is no longer joinable.
    const bool running = thread.joinable();
    stopEventThread();
    return running;
}

void TolvaneLinkClient::onCallback (const CallbackInfo& info)
{
    // Pushing under waitMutex closes the gap between the waiter's test of the queue and its sleep,
    // where a notification would be missed.
    std::lock_guard<std::mutex> lock (waitMutex);
    queue.push (info);
    itemCondition.notify_one();
}

void TolvaneLinkClient::onSubscriptionLost()
{
    // exchange returns the old value, so only the first call queues an item. The flag is set
    // before that, so a listener that reacts with a request already gets ClientNotInitialized.
    if (lost.exchange (true))
        return;
    // The same (0, 0, 0) that Initialize delivers: the owner refreshes and finds the handle lost.
    onCallback (CallbackInfo {});
}

void TolvaneLinkClient::waitForItem()
{
    std::unique_lock<std::mutex> lock (waitMutex);
    itemCondition.wait (lock, [this] { return queue.size() > 0 || isStopRequested(); });
}

void TolvaneLinkClient::threadMainLoop()
{
    if (isStopRequested())
        return;
    for (;;)
    {
        waitForItem();
        // The stop request is tested before each item, so broadcasts still queued at a stop are
        // dropped.
        while (! isStopRequested() && queue.size() > 0)
        {
            // The item is copied and popped first, so the listener runs without waitMutex and new
            // broadcasts can be queued meanwhile.
            const auto item = queue.front();
            queue.pop();
            if (listener != nullptr)
                listener->onEvent (item);
        }
        if (isStopRequested())
            return;
    }
}

void TolvaneLinkClient::setConnectionId (const std::string& connectionId)
{
    std::lock_guard<std::mutex> lock (callMutex);
    clientContext.connectionId = connectionId;
}

ClientContext TolvaneLinkClient::getClientContext()
{
    std::lock_guard<std::mutex> lock (callMutex);
    return clientContext;
}

// Runs one request at a time under callMutex. The callables read clientContext directly; calling
// getClientContext there would lock the same non-recursive mutex again and deadlock. The exception
// text is copied out so that printing happens after the lock is released.
template <typename Call>
E TolvaneLinkClient::remoteCall (const char* prefix, Call&& call)
{
    std::string message;
    {
        std::lock_guard<std::mutex> lock (callMutex);
        if (stub == nullptr || lost)
            return E::ClientNotInitialized;
        try
        {
            return call();
        }
        catch (const rcall::Exception& e)
        {
            message = e.what();
        }
    }
    std::printf ("%sError: %s\n", prefix, message.c_str());
    std::fflush (stdout);
    return E::InternalException;
}

E TolvaneLinkClient::authenticate (int version)
{
    return remoteCall ("TolvaneLinkClient::authenticate -> ", [&] { return stub->authenticate (version, clientContext); });
}

E TolvaneLinkClient::addTrackInfo (TrackInfo& info)
{
    return remoteCall ("TolvaneLinkClient::addTrackInfo -> ", [&] { return stub->addTrackInfo (clientContext, info); });
}

E TolvaneLinkClient::updateTrackInfo (const TrackInfo& info)
{
    return remoteCall ("TolvaneLinkClient::updateTrackInfo -> ", [&] { return stub->updateTrackInfo (clientContext, info); });
}

E TolvaneLinkClient::updateTrackInfos (const std::vector<TrackInfo>& infos)
{
    return remoteCall ("TolvaneLinkClient::updateTrackInfos -> ", [&] { return stub->updateTrackInfos (clientContext, infos); });
}

E TolvaneLinkClient::removeTrackInfo (TrackInfo& info)
{
    return remoteCall ("TolvaneLinkClient::removeTrackInfo -> ", [&] { return stub->removeTrackInfo (clientContext, info); });
}

E TolvaneLinkClient::getTrackInfos (std::vector<TrackInfo>& infos)
{
    return remoteCall ("TolvaneLinkClient::getTrackInfos -> ", [&] { return stub->getTrackInfos (clientContext, infos); });
}

E TolvaneLinkClient::closeDAW (TrackInfo& info)
{
    return remoteCall ("TolvaneLinkClient::closeDAW -> ", [&] { return stub->closeDAW (clientContext, info); });
}

E TolvaneLinkClient::closeApplication (TrackInfo& info)
{
    return remoteCall ("TolvaneLinkClient::closeApplication -> ", [&] { return stub->closeApplication (clientContext, info); });
}

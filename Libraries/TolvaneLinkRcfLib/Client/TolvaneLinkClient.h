#pragma once
#include "SafeQueue.h"
#include "SubscriberInterfaces.h"
#include "ThreadBase.h"
#include "TolvaneLinkInterface.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// The library's side of the request interface: the proxy on the server socket, the handle's
// context, and an event thread that hands queued broadcasts to the listener one at a time.
// Once the handle's subscription is lost, no call reaches the service any more.
class TolvaneLinkClient : public ThreadBase, public SubscriberClient
{
public:
    // A client on `serverPath` reporting to `listener`; without either it answers -15.
    TolvaneLinkClient (const std::string& serverPath, SubscriberEventListener* listener);
    // Joins the event thread, then deletes the proxy.
    ~TolvaneLinkClient() override;

    // Requests the stop, wakes the event thread and joins it.
    bool stop() override;
    // The event thread's loop.
    void threadMainLoop() override;
    // Queues a broadcast for the event thread (transport thread; returns at once).
    void onCallback (const CallbackInfo& info) override;
    // Marks the client lost and queues one (0, 0, 0) for the listener (transport thread).
    void onSubscriptionLost() override;
    // True once the subscription was lost.
    bool isLost() const { return lost.load(); }

    // Remote methods: the service's code, -4 on a transport failure, -15 without a proxy or
    // once lost (then without a remote call).
    TolvaneLinkServiceErrorCode authenticate (int version);
    TolvaneLinkServiceErrorCode addTrackInfo (TrackInfo& info);
    TolvaneLinkServiceErrorCode updateTrackInfo (const TrackInfo& info);
    TolvaneLinkServiceErrorCode updateTrackInfos (const std::vector<TrackInfo>& infos);
    TolvaneLinkServiceErrorCode removeTrackInfo (TrackInfo& info);
    TolvaneLinkServiceErrorCode getTrackInfos (std::vector<TrackInfo>& infos);
    TolvaneLinkServiceErrorCode closeDAW (TrackInfo& info);
    TolvaneLinkServiceErrorCode closeApplication (TrackInfo& info);

    // Sets the connection identifier sent with every call (before authenticate).
    void setConnectionId (const std::string& connectionId);
    // A copy of the context sent with every call.
    ClientContext getClientContext();

private:
    void waitForItem();
    void stopEventThread();
    template <typename Call>
    TolvaneLinkServiceErrorCode remoteCall (const char* prefix, Call&& call);

    std::mutex callMutex;
    std::unique_ptr<I_TolvaneLinkService::Client> stub;
    ClientContext clientContext;
    SafeQueue<CallbackInfo> queue;
    std::mutex waitMutex;
    std::condition_variable itemCondition;
    SubscriberEventListener* listener = nullptr;
    std::atomic<bool> lost { false };
};

#pragma once
#include "RemoteCall/Init.h"
#include "SubscriberInterfaces.h"
#include "TolvaneLinkAPI.h"
#include "TolvaneLinkClient.h"
#include "TolvaneLinkSubscriber.h"

#include <atomic>
#include <memory>
#include <mutex>

// One library handle: its request client, its subscription and the caller's callback.
class TolvaneLinkLibWrapper : public SubscriberEventListener
{
public:
    TolvaneLinkLibWrapper();
    // Releases the subscription, joins the event thread, deletes the proxy.
    ~TolvaneLinkLibWrapper() override;

    // Sets up client and subscription and authenticates: 0, -3 or -4.
    TolvaneLinkServiceErrorCode initializeRcfClient (TolvaneLinkAPICallback callback, void* userData);
    // Closes the client session the record describes (DAW or application).
    TolvaneLinkServiceErrorCode uninitialize (TrackInfo_t* info);
    TolvaneLinkServiceErrorCode addTrackInfo (TrackInfo_t* info);
    TolvaneLinkServiceErrorCode updateTrackInfo (TrackInfo_t* info);
    TolvaneLinkServiceErrorCode updateTrackInfos (int count, TrackInfo_t* infos);
    TolvaneLinkServiceErrorCode removeTrackInfo (TrackInfo_t* info);
    TolvaneLinkServiceErrorCode getTrackInfos (int* count, TrackInfo_t** infos);
    TolvaneLinkServiceErrorCode destroyTrackInfos (TrackInfo_t** infos);
    // Hands a broadcast to the caller's callback once initialised, one at a time.
    void onEvent (const CallbackInfo& info) override;
    // True once authenticated, also after the subscription was lost (calls then answer -15 from
    // the client, while an array handed out before can still be destroyed).
    bool isInitialized() const { return initialized; }

private:
    rcall::Init rcfInit;
    std::atomic<bool> initialized { false };
    TolvaneLinkAPICallback callback = nullptr;
    void* userData = nullptr;
    std::mutex callbackMutex;
    std::unique_ptr<TolvaneLinkClient> client;
    std::unique_ptr<AutoTolvaneLinkSubscriber> subscriber;
};

#pragma once
#include "SubscriberInterfaces.h"
#include "TolvaneLinkThreadBase.h"

#include <memory>
#include <mutex>
#include <string>

// A library handle's subscription to the service's broadcasts: its thread owns the
// subscription and the server that dispatches the broadcasts to `callback`, which forwards
// each to the SubscriberClient; a subscription that the service side drops is reported to it.
class TolvaneLinkSubscriber : public TolvaneLinkThreadBase
{
public:
    // A subscriber for `publisherPath`, forwarding to `client` (not owned).
    TolvaneLinkSubscriber (const std::string& subscriberPath, const std::string& publisherPath, SubscriberClient* client);
    // Stops the thread.
    ~TolvaneLinkSubscriber() override;

    // The thread's body: subscribe, report, wait for the stop, release.
    void threadMainLoop() override;
    // Servant method of I_TolvaneLinkCallbackService: one broadcast (transport thread).
    void callback (const CallbackInfo& info);
    // The subscription's publisher connection identifier; empty until subscribed.
    std::string getPublisherConnectionGuid();

private:
    const std::string subscriberPath;
    const std::string publisherPath;
    std::mutex guidMutex;
    std::string publisherConnectionGuid;
    SubscriberClient* const client;
};

// Creates and starts a TolvaneLinkSubscriber; holds none when that failed.
class AutoTolvaneLinkSubscriber
{
public:
    // Creates and starts a subscriber (nothing for empty paths or a null client).
    AutoTolvaneLinkSubscriber (const std::string& subscriberPath, const std::string& publisherPath, SubscriberClient* client);
    // Stops and destroys the subscriber.
    virtual ~AutoTolvaneLinkSubscriber();

    std::unique_ptr<TolvaneLinkSubscriber> tolvaneLinkSubscriber;
};

#pragma once
// The two interfaces through which a received broadcast travels: from the subscriber to the
// client's queue, and from the client's event thread to the library handle.
#include "TolvaneLinkTypes.h"

// Receives broadcasts on a transport thread; must only queue them.
class SubscriberClient
{
public:
    virtual ~SubscriberClient() = default;
    // One broadcast arrived.
    virtual void onCallback (const CallbackInfo& info) = 0;
    // The service side dropped the subscription (never called for a local close); at most once.
    virtual void onSubscriptionLost() {}
};

// Receives broadcasts one at a time on the client's event thread.
class SubscriberEventListener
{
public:
    virtual ~SubscriberEventListener() = default;
    // One broadcast, in arrival order.
    virtual void onEvent (const CallbackInfo& info) = 0;
};

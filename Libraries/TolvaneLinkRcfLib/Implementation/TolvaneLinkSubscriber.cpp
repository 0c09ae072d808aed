/*
 * Keeps a subscription to the publisher on its own thread and forwards the broadcasts to a client
 * object. The thread subscribes, stores the publisher's connection identifier, sets the result
 * code and the initialized flag, then waits for the stop and releases everything.
 * AutoTolvaneLinkSubscriber wraps this for a scope: it starts the subscriber on construction,
 * keeps it only if the start succeeded, and stops it on destruction.
 */
#include "TolvaneLinkSubscriber.h"

#include "RemoteCall/Server.h"
#include "TolvaneLinkInterface.h"

#include <cstdio>

using E = TolvaneLinkServiceErrorCode;

TolvaneLinkSubscriber::TolvaneLinkSubscriber (const std::string& subscriber, const std::string& publisher, SubscriberClient* target)
    : subscriberPath (subscriber), publisherPath (publisher), client (target)
{
}

TolvaneLinkSubscriber::~TolvaneLinkSubscriber()
{
    // The thread uses this object's members, so it must end before they are destroyed.
    stop();
}

std::string TolvaneLinkSubscriber::getPublisherConnectionGuid()
{
    // The thread writes the text while others may read it, so a copy is returned under the lock.
    std::lock_guard<std::mutex> lock (guidMutex);
    return publisherConnectionGuid;
}

void TolvaneLinkSubscriber::threadMainLoop()
{
    // Both paths must be set, though only the publisher's is used to connect.
    if (subscriberPath.empty() || publisherPath.empty())
    {
        setErrorCode (E::InvalidParameter);
        setError (true);
        return;
    }
    try
    {
        // Our layer's subscription needs no listening socket: the server only runs the
        // subscription's connection, so no handle ever binds or removes a shared path.
        rcall::Server server;
        server.start();
        rcall::SubscriptionParms parms;
        parms.setPublisherEndpoint (publisherPath);
        // Runs only when the service side drops the connection (it ended, or its publisher gave
        // up on us), never for our own close: the client learns that its handle is lost.
        parms.setOnSubscriptionDisconnect ([this] (rcall::Session& session) {
            std::printf ("onSubscriptionDisconnected(%p)", static_cast<void*> (&session));
            std::fflush (stdout);
            if (client != nullptr)
                client->onSubscriptionLost();
        });
        auto subscription = server.createSubscription<I_TolvaneLinkCallbackService> (*this, parms);
        // A missing subscription gives an empty identifier, so the single test below covers both
        // kinds of failure.
        const auto guid = subscription != nullptr ? subscription->getPublisherConnectionId() : std::string();
        {
            std::lock_guard<std::mutex> lock (guidMutex);
            publisherConnectionGuid = guid;
        }
        if (! guid.empty())
        {
            std::printf ("TolvaneLinkSubscriber::threadMainLoop -> %s\n", guid.c_str());
            std::fflush (stdout);
            setErrorCode (E::Success);
        }
        else
        {
            setErrorCode (E::FailedToSubscribe);
        }
        // Set after the identifier and the code, so a thread that sees the flag finds both. It is
        // set after a failed subscription as well; only the code tells the difference, and the
        // thread still waits for the stop.
        setRcfInitialized (true);

        waitForStop();

        // Closed before the server stops, because the server runs the subscription's connection.
        if (subscription != nullptr)
            subscription->close();
        subscription.reset();
        server.stop();
    }
    catch (const rcall::Exception& e)
    {
        std::printf ("Error: %s\n", e.what());
        std::fflush (stdout);
        setErrorCode (E::InternalException);
        setError (true);
    }
}

void TolvaneLinkSubscriber::callback (const CallbackInfo& info)
{
    if (client == nullptr)
        return;
    std::printf ("TolvaneLinkServerImpl::callback: \n");
    std::fflush (stdout);
    // The client is not owned and must outlive the subscription.
    client->onCallback (info);
}

AutoTolvaneLinkSubscriber::AutoTolvaneLinkSubscriber (const std::string& subscriberPath, const std::string& publisherPath,
                                                      SubscriberClient* client)
{
    // Leaves the pointer null, as a failed start does, so users must test it before use.
    if (subscriberPath.empty() || client == nullptr || publisherPath.empty())
        return;
    try
    {
        tolvaneLinkSubscriber = std::make_unique<TolvaneLinkSubscriber> (subscriberPath, publisherPath, client);
        if (! tolvaneLinkSubscriber->start())
        {
            // The code is read before the reset below destroys the subscriber that holds it.
            std::printf ("AutoTolvaneLinkSubscriber::AutoTolvaneLinkSubscriber -> tolvaneLinkSubscriber.start(): %d\n",
                         static_cast<int> (tolvaneLinkSubscriber->getErrorCode()));
            std::fflush (stdout);
            tolvaneLinkSubscriber.reset();
        }
    }
    catch (const rcall::Exception& e)
    {
        std::printf ("AutoTolvaneLinkSubscriber::AutoTolvaneLinkSubscriber -> Error: %s\n", e.what());
        std::fflush (stdout);
        tolvaneLinkSubscriber.reset();
    }
}

AutoTolvaneLinkSubscriber::~AutoTolvaneLinkSubscriber()
{
    if (tolvaneLinkSubscriber == nullptr)
        return;
    // Destructors are noexcept by default, so an exception leaving this one would end the program.
    try
    {
        tolvaneLinkSubscriber->stop();
    }
    catch (const rcall::Exception& e)
    {
        std::printf ("AutoTolvaneLinkSubscriber::~AutoTolvaneLinkSubscriber -> Error: %s\n", e.what());
        std::fflush (stdout);
    }
    tolvaneLinkSubscriber.reset();
}

#pragma once
// A running TolvaneLinkService in a private socket folder, and link clients in the test process
// that speak to it over real sockets: each with its own subscription and request proxy.
#include "RemoteCall/Init.h"
#include "RemoteCall/Server.h"
#include "TolvaneLinkInterface.h"
#include "TolvaneLinkServicePathProvider.h"
#include "testkit/ChildProcess.h"
#include "testkit/TempDir.h"
#include "testkit/Wait.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <ostream>
#include <string>

// Error codes print as their numbers in failures.
inline void PrintTo (TolvaneLinkServiceErrorCode code, std::ostream* out)
{
    *out << static_cast<int> (code);
}

namespace linktest {

using namespace std::chrono_literals;
using E = TolvaneLinkServiceErrorCode;

// A servant that ignores broadcasts.
class Silent
{
public:
    void callback (const CallbackInfo&) {}
};

// One link client: a subscription (its identity) and a request proxy.
struct LinkClient
{
    // Subscribes; authenticates when `authenticate` is set.
    explicit LinkClient (bool authenticate = true)
        : proxy (TolvaneLinkServicePathProvider::getTolvaneLinkServerName())
    {
        subscriber.start();
        rcall::SubscriptionParms parms;
        parms.setPublisherEndpoint (TolvaneLinkServicePathProvider::getTolvaneLinkPublisherName());
        subscription = subscriber.createSubscription<I_TolvaneLinkCallbackService> (silent, parms);
        context.connectionId = subscription->getPublisherConnectionId();
        if (authenticate)
            authenticated = call ([&] { return proxy.authenticate (1, context); });
    }

    // Runs a remote call; a transport failure reads -4, as in the library.
    E call (const std::function<E()>& remote)
    {
        try
        {
            return remote();
        }
        catch (const rcall::Exception& e)
        {
            lastError = e.what();
            return E::InternalException;
        }
    }
    E add (TrackInfo& track) { return call ([&] { return proxy.addTrackInfo (context, track); }); }
    E update (const TrackInfo& track) { return call ([&] { return proxy.updateTrackInfo (context, track); }); }
    E remove (TrackInfo& track) { return call ([&] { return proxy.removeTrackInfo (context, track); }); }
    E list (std::vector<TrackInfo>& tracks) { return call ([&] { return proxy.getTrackInfos (context, tracks); }); }
    E closeDaw (TrackInfo& track) { return call ([&] { return proxy.closeDAW (context, track); }); }
    E closeApplication (TrackInfo& track) { return call ([&] { return proxy.closeApplication (context, track); }); }

    Silent silent;
    rcall::Server subscriber;
    std::shared_ptr<rcall::Subscription> subscription;
    I_TolvaneLinkService::Client proxy;
    ClientContext context;
    E authenticated = E::Unset;
    std::string lastError;
};

// A DAW track record.
inline TrackInfo dawTrack (const std::string& host, int offset, const std::string& name = "Track")
{
    TrackInfo t;
    t.clientType = ClientType::DAW;
    t.hostName = host;
    t.trackName = name;
    t.offset = offset;
    return t;
}

// "host:offset:track" of every listed track, or "code <n>" when the list failed.
inline std::string describe (LinkClient& client)
{
    std::vector<TrackInfo> tracks;
    const auto code = client.list (tracks);
    if (code != E::Success)
        return "code " + std::to_string (static_cast<int> (code));
    std::string text;
    for (const auto& t : tracks)
        text += (text.empty() ? "" : " ") + t.hostName + ":" + std::to_string (t.offset) + ":" + t.trackName;
    return text;
}

// The fixture: a service child in a private folder; the test process's paths point there.
class LinkServiceProcess : public ::testing::Test
{
protected:
    void SetUp() override
    {
        TolvaneLinkServicePathProvider::setFolderOverride (dir.path());
        startService();
    }
    void TearDown() override
    {
        TolvaneLinkServicePathProvider::setFolderOverride ("");
        // In the sanitizer trees the service is instrumented too: it must have reported nothing.
        const auto errors = service != nullptr ? service->readError() : std::string();
        EXPECT_EQ (errors.find ("Sanitizer"), std::string::npos) << errors;
    }

    void startService()
    {
        if (service != nullptr)
        {
            EXPECT_EQ (service->readError().find ("Sanitizer"), std::string::npos) << service->readError();
        }
        service = std::make_unique<testkit::ChildProcess>();
        ASSERT_TRUE (service->start ({ testkit::programPath ("TolvaneLinkService") }, { "TOLVANE_LINK_SOCKET_DIR=" + dir.path() }));
        ASSERT_TRUE (service->waitForOutput ("Press Ctrl + C to exit\n", 10000ms)) << service->readOutput() << service->readError();
    }

    // Waits until `client`'s listing reads `expected` (the service works on broadcasts in the background).
    bool listingBecomes (LinkClient& client, const std::string& expected)
    {
        return testkit::waitUntil ([&] {
            service->readOutput();   // keep its log pipe drained
            return describe (client) == expected;
        }, 5000ms, 20ms);
    }

    testkit::TempDir dir { "link-svc" };
    rcall::Init init;
    std::unique_ptr<testkit::ChildProcess> service;
};

} // namespace linktest

// Which requests the running service accepts, and what belongs to a handle: its connection
// identifier, not the request connection that carried a call.
#include "LinkServiceFixture.h"

#include <csignal>
#include <fstream>

namespace {

using namespace linktest;

// The state letter of a process ('T' once stopped).
char processState (pid_t pid)
{
    std::ifstream stat ("/proc/" + std::to_string (pid) + "/stat");
    std::string text ((std::istreambuf_iterator<char> (stat)), std::istreambuf_iterator<char>());
    const auto end = text.rfind (')');
    return end != std::string::npos && end + 2 < text.size() ? text[end + 2] : '?';
}

class LinkServiceSessions : public LinkServiceProcess
{
};

TEST_F (LinkServiceSessions, RequestsWithoutAnAuthenticatedSubscriptionGetMinus2)
{
    LinkClient owner;
    ASSERT_EQ (owner.authenticated, E::Success);

    // A made-up identifier with the service's signature, and a standing subscription that
    // never authenticated.
    LinkClient forged (false), unauthenticated (false);
    forged.context = { owner.context.signature, "00000000-0000-0000-0000-000000000000" };
    unauthenticated.context.signature = owner.context.signature;
    for (auto* client : { &forged, &unauthenticated })
    {
        SCOPED_TRACE (client == &forged ? "made-up identifier" : "subscription without authenticate");
        auto track = dawTrack ("Ghost", 4);
        track.uuid = "ghost-uuid";
        std::vector<TrackInfo> list;
        EXPECT_EQ (client->add (track), E::InvalidSignature);
        EXPECT_EQ (client->update (track), E::InvalidSignature);
        EXPECT_EQ (client->remove (track), E::InvalidSignature);
        EXPECT_EQ (client->list (list), E::InvalidSignature);
        EXPECT_EQ (client->closeDaw (track), E::InvalidSignature);
        auto application = track;
        application.clientType = ClientType::Application;
        EXPECT_EQ (client->closeApplication (application), E::InvalidSignature);
    }

    // Nothing was registered: the offset is free for a real handle.
    EXPECT_EQ (describe (owner), "");
    auto track = dawTrack ("Reaper", 4);
    EXPECT_EQ (owner.add (track), E::Success);
}

TEST_F (LinkServiceSessions, ADroppedSubscriptionRemovesWhatItsHandleAddedOverAnyConnection)
{
    LinkClient a, b;
    ASSERT_EQ (a.authenticated, E::Success);
    ASSERT_EQ (b.authenticated, E::Success);
    a.proxy.disconnect();   // the library reconnects after an error: the add travels on a new connection
    auto track = dawTrack ("Reaper", 1);
    ASSERT_EQ (a.add (track), E::Success);
    EXPECT_EQ (describe (b), "Reaper:1:Track");

    a.subscription->close();   // the handle is gone (its process died, or it was destroyed)
    EXPECT_TRUE (listingBecomes (b, "")) << describe (b);
}

TEST_F (LinkServiceSessions, AHandleKeepsItsTracksAcrossAReconnectAfterACallTimeOut)
{
    LinkClient a, b;
    ASSERT_EQ (a.authenticated, E::Success);
    ASSERT_EQ (b.authenticated, E::Success);

    // Stops the service long enough for one call of A to time out; A's next call reconnects.
    auto timeOutOnce = [&] {
        service->kill (SIGSTOP);
        ASSERT_TRUE (testkit::waitUntil ([&] { return processState (service->pid()) == 'T'; }, 2000ms));
        a.proxy.setCallTimeout (300ms);
        std::vector<TrackInfo> list;
        EXPECT_EQ (a.list (list), E::InternalException);
        EXPECT_NE (a.lastError.find ("time-out"), std::string::npos) << a.lastError;
        EXPECT_FALSE (a.proxy.isConnected());
        a.proxy.setCallTimeout (rcall::defaultCallTimeout);
        service->kill (SIGCONT);
    };

    auto track = dawTrack ("Reaper", 1);
    ASSERT_EQ (a.add (track), E::Success);
    timeOutOnce();
    auto renamed = track;
    renamed.trackName = "Renamed";
    EXPECT_EQ (a.update (renamed), E::Success);
    EXPECT_EQ (describe (b), "Reaper:1:Renamed");
    EXPECT_EQ (a.remove (renamed), E::Success);
    EXPECT_EQ (describe (b), "");

    auto again = dawTrack ("Reaper", 2);
    ASSERT_EQ (a.add (again), E::Success);
    timeOutOnce();
    EXPECT_EQ (a.closeDaw (again), E::Success);
    EXPECT_EQ (describe (b), "");
    EXPECT_EQ (a.add (again), E::InvalidSignature);   // closed: the handle is no longer known
}

TEST_F (LinkServiceSessions, AHandleOfAnEarlierServiceRunIsRefused)
{
    LinkClient a;
    ASSERT_EQ (a.authenticated, E::Success);
    auto track = dawTrack ("Reaper", 1);
    ASSERT_EQ (a.add (track), E::Success);

    service->kill (SIGKILL);
    ASSERT_EQ (service->waitForExit (5000ms), 128 + SIGKILL);
    startService();

    // Its subscription died with the old service and nothing subscribes it again. The first
    // call may still meet the old connection (-4); the next ones reach the new service.
    auto fresh = dawTrack ("Reaper", 1);
    std::vector<TrackInfo> list;
    const auto first = a.list (list);
    EXPECT_TRUE (first == E::InternalException || first == E::InvalidSignature) << static_cast<int> (first);
    EXPECT_EQ (a.add (fresh), E::InvalidSignature);
    EXPECT_EQ (a.list (list), E::InvalidSignature);
    LinkClient b;
    EXPECT_EQ (describe (b), "");
}

} // namespace

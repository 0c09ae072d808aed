/*
 * Drives TolvaneLinkServer directly, without sockets. FakePublisher records what the server queues
 * and answers whether a subscription is live, and Client supplies the two sessions and the
 * identifier of one peer. A request runs with the client's request session as the current one,
 * normally after authenticate, and a subscription drop reaches the server through its manager
 * callback. Results are read from the return codes, the queued items, the captured log, and the
 * server's client table and track registry. The last two tests use threads, so the publisher
 * guards its items and live set with a mutex.
 */
#include "RemoteCall/Session.h"
#include "TolvaneLinkHelper.h"
#include "TolvaneLinkServer.h"

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <mutex>
#include <set>
#include <thread>

namespace {

using E = TolvaneLinkServiceErrorCode;

// Records the items the server queues; knows which subscriptions are live.
class FakePublisher : public Publisher, public SessionManagerClient
{
public:
    void pushItem (const SubscriberInfo& item) override
    {
        std::lock_guard<std::mutex> lock (mutex);
        items.push_back (item);
        ++pushes;
    }
    void pushItems (const std::vector<SubscriberInfo>& more) override
    {
        std::lock_guard<std::mutex> lock (mutex);
        items.insert (items.end(), more.begin(), more.end());
        // Counts calls, not items: a batch of any size adds one, which lets a test tell one batch
        // from several single pushes.
        ++pushes;
    }
    bool isSubscriptionLive (const std::string& id) override
    {
        bool answer = false;
        std::function<void()> hook;
        {
            // The answer is fixed before the hook runs, so the server can be told "live" about a
            // subscription that ends right afterwards. The hook is moved out and run after the
            // lock is released, because the drop it starts needs this same mutex.
            std::lock_guard<std::mutex> lock (mutex);
            answer = live.count (id) > 0;
            hook = std::move (afterCheck);
            // A moved-from std::function has an unspecified state, so it is cleared explicitly to
            // make the hook run once.
            afterCheck = nullptr;
        }
        if (hook)
            hook();
        return answer;
    }
    // What the real publisher does when a subscription ends: it stops being live, then the
    // manager hears of it.
    void drop (const std::string& id, rcall::Session& subscription)
    {
        {
            // Erasing first means that a liveness check made after this point answers no. The lock
            // ends before the manager is called, since the server may push a broadcast from there
            // and pushItem takes the same non-recursive mutex.
            std::lock_guard<std::mutex> lock (mutex);
            live.erase (id);
        }
        if (manager != nullptr)
            manager->onSubscriberDisconnect (subscription, "I_TolvaneLinkCallbackService", id);
    }
    void setSessionManager (SessionManager* m) override { manager = m; }

    std::vector<BroadcastReason> reasons()
    {
        std::lock_guard<std::mutex> lock (mutex);
        std::vector<BroadcastReason> r;
        for (const auto& item : items)
            r.push_back (item.info.reason);
        return r;
    }

    std::mutex mutex;
    std::vector<SubscriberInfo> items;
    // Goes on counting when a test clears items, so compare it with an earlier value.
    int pushes = 0;
    std::set<std::string> live;
    SessionManager* manager = nullptr;
    std::function<void()> afterCheck;   // runs once, right after the next liveness answer
};

// One client: a request session and a subscription session with its identifier.
struct Client
{
    explicit Client (FakePublisher& publisher, const std::string& id) : connectionId (id)
    {
        // Makes the subscription live without taking the mutex, so construct clients before
        // starting threads that use the publisher.
        publisher.live.insert (id);
        subscription.setResponseUserData (id);
    }
    // Carries the right signature even if the client has not authenticated.
    ClientContext context() const { return { signature(), connectionId }; }
    static std::string signature() { return TolvaneLinkService_Interface_Signature; }

    std::string connectionId;
    rcall::Session request;
    rcall::Session subscription;
};

std::string formatPointer (const rcall::Session& session)
{
    // The text of %p depends on the platform, so the expected log line is built with it too. On a
    // 64-bit system "0x", 16 digits and the NUL need 19 bytes.
    char text[32];
    std::snprintf (text, sizeof (text), "%p", static_cast<const void*> (&session));
    return text;
}

// Leaves uuid empty, so the record passes isValidTrackInfo only once the server has assigned one.
TrackInfo dawTrack (const std::string& host, int offset)
{
    TrackInfo t;
    t.clientType = ClientType::DAW;
    t.hostName = host;
    t.trackName = "Track";
    t.offset = offset;
    return t;
}

class LinkServer : public ::testing::Test
{
protected:
    // Links both directions: the server gets its publisher, and the publisher gets the server as
    // manager, without which drop would notify nobody.
    void SetUp() override { server.setPubliher (&publisher); }

    E authenticate (Client& c, int version = 1)
    {
        rcall::CurrentSessionScope scope (&c.request);
        // The signature goes in empty and must be filled on success only; both outcomes are
        // checked here for each test that authenticates.
        ClientContext context { "", c.connectionId };
        const auto result = server.authenticate (version, context);
        if (result == E::Success)
            EXPECT_EQ (context.signature, TolvaneLinkService_Interface_Signature);
        else
            EXPECT_EQ (context.signature, "");
        return result;
    }
    template <typename F>
    auto as (Client& c, F&& call)
    {
        // The server finds the calling connection through this scope, so it has to stay open for
        // the whole call.
        rcall::CurrentSessionScope scope (&c.request);
        return call (c.context());
    }

    // Declared before the server and therefore destroyed after it, as the server holds a pointer
    // to it.
    FakePublisher publisher;
    TolvaneLinkServer server;
};

TEST_F (LinkServer, SetPublisherMakesTheServerItsManager)
{
    EXPECT_EQ (publisher.manager, &server);
}

TEST_F (LinkServer, AuthenticateNeedsVersionOneAndALiveSubscription)
{
    Client a (publisher, "id-a");
    EXPECT_EQ (authenticate (a, 2), E::VersionMismatch);
    // The constructor makes even the empty identifier live, so this refusal comes from its being
    // empty and not from a missing subscription.
    Client empty (publisher, "");
    EXPECT_EQ (authenticate (empty), E::VersionMismatch);
    Client forged (publisher, "id-x");
    // Undoes what the constructor did, leaving an identifier with no live subscription behind it.
    publisher.live.erase ("id-x");
    EXPECT_EQ (authenticate (forged), E::VersionMismatch);
    EXPECT_EQ (authenticate (a), E::Success);
    // The client's own key, made once: the request connection that authenticated shows only in logs.
    const auto key = server.getClients().getRcfSession ("id-a");
    EXPECT_TRUE (key);
    EXPECT_EQ (key.address, static_cast<const void*> (&a.request));
    EXPECT_EQ (authenticate (a), E::Success);
    EXPECT_EQ (server.getClients().getRcfSession ("id-a"), key);
}

TEST_F (LinkServer, EveryMethodChecksTheSignatureFirst)
{
    Client a (publisher, "id-a");
    // Opened by hand because the helper "as" would pass the right signature.
    rcall::CurrentSessionScope scope (&a.request);
    const ClientContext bad { "zzzz", "id-a" };
    TrackInfo invalid;   // would fail every other check too
    std::vector<TrackInfo> list;
    EXPECT_EQ (server.addTrackInfo (bad, invalid), E::InvalidSignature);
    EXPECT_EQ (server.updateTrackInfo (bad, invalid), E::InvalidSignature);
    EXPECT_EQ (server.updateTrackInfos (bad, list), E::InvalidSignature);
    EXPECT_EQ (server.removeTrackInfo (bad, invalid), E::InvalidSignature);
    EXPECT_EQ (server.getTrackInfos (bad, list), E::InvalidSignature);
    EXPECT_EQ (server.closeDAW (bad, invalid), E::InvalidSignature);
    EXPECT_EQ (server.closeApplication (bad, invalid), E::InvalidSignature);
    EXPECT_TRUE (publisher.items.empty());
}

TEST_F (LinkServer, AddAssignsAnIdentifierAndLogsTheTable)
{
    Client a (publisher, "id-a");
    ASSERT_EQ (authenticate (a), E::Success);
    auto track = dawTrack ("Reaper", 3);
    testing::internal::CaptureStdout();
    EXPECT_EQ (as (a, [&] (const ClientContext& c) { return server.addTrackInfo (c, track); }), E::Success);
    const auto out = testing::internal::GetCapturedStdout();
    // Valid only now: the empty uuid was filled in by the add.
    EXPECT_TRUE (TolvaneLinkHelper::isValidTrackInfo (track));
    EXPECT_EQ (track.uuid.size(), 36u);
    EXPECT_NE (out.find ("TolvaneLinkServer::addTrackInfo: Reaper:Track:" + track.uuid + ":3 is added.\n"), std::string::npos) << out;
    EXPECT_NE (out.find (std::string (57, '=') + "\nSessionTrackInfos::printTrackInfos: "), std::string::npos);
    EXPECT_EQ (publisher.reasons(), std::vector<BroadcastReason> { BroadcastReason::TrackAdded });
    EXPECT_EQ (publisher.items[0].sourceName, "Reaper");

    // A second add from the same connection: -13, the identifier comes back empty.
    auto second = dawTrack ("Reaper", 4);
    testing::internal::CaptureStdout();
    EXPECT_EQ (as (a, [&] (const ClientContext& c) { return server.addTrackInfo (c, second); }), E::SessionAlreadyExist);
    // The empty identifier shows as two colons in a row. Offset 4 is free, so it is the
    // connection's existing track that blocks the add.
    EXPECT_NE (testing::internal::GetCapturedStdout().find ("Reaper:Track::4 is already existed.\n"), std::string::npos);
    EXPECT_EQ (second.uuid, "");

    // Another client at the same offset: -18, nothing after the first line.
    Client b (publisher, "id-b");
    ASSERT_EQ (authenticate (b), E::Success);
    auto clash = dawTrack ("Logic", 3);
    // A marker value: a clash of offsets must leave the caller's identifier alone, whereas the
    // refused second add empties it.
    clash.uuid = "keep";
    testing::internal::CaptureStdout();
    EXPECT_EQ (as (b, [&] (const ClientContext& c) { return server.addTrackInfo (c, clash); }), E::OffsetAlreadyInUse);
    const auto clashOut = testing::internal::GetCapturedStdout();
    EXPECT_EQ (clashOut, "TolvaneLinkServer::addTrackInfo: " + formatPointer (b.request) + " -> id-b\n");
    EXPECT_EQ (clash.uuid, "keep");

    // Offset 5 is free and this client holds no track, since its first add failed, so only the
    // record's type can cause the refusal.
    auto application = dawTrack ("Reaper", 5);
    application.clientType = ClientType::Application;
    EXPECT_EQ (as (b, [&] (const ClientContext& c) { return server.addTrackInfo (c, application); }), E::InvalidParameter);
    // One item from the single successful add; the three refusals queued nothing.
    EXPECT_EQ (publisher.items.size(), 1u);
}

TEST_F (LinkServer, UpdatesQueueBroadcastsAndTheListCodeIsTheLastFailure)
{
    Client a (publisher, "id-a"), app (publisher, "id-app");
    ASSERT_EQ (authenticate (a), E::Success);
    ASSERT_EQ (authenticate (app), E::Success);
    auto track = dawTrack ("Reaper", 1);
    ASSERT_EQ (as (a, [&] (const ClientContext& c) { return server.addTrackInfo (c, track); }), E::Success);
    publisher.items.clear();

    // The application updates a track that another client added, using a copy with the same uuid
    // and offset.
    auto attach = track;
    attach.clientType = ClientType::Application;
    attach.applicationName = "DOVRIN";
    attach.applicationAttached = true;
    EXPECT_EQ (as (app, [&] (const ClientContext& c) { return server.updateTrackInfo (c, attach); }), E::Success);
    ASSERT_EQ (publisher.items.size(), 1u);
    // An update from an application is announced under the application's name, where the DAW's add
    // used the host name.
    EXPECT_EQ (publisher.items[0].sourceName, "DOVRIN");

    auto unknown = track;
    unknown.offset = 9;
    const int pushesBefore = publisher.pushes;
    // The failing entry comes first and the good one second, yet the call still reports the
    // failure: a later success does not reset the code, and the good entry is still applied.
    EXPECT_EQ (as (a, [&] (const ClientContext& c) { return server.updateTrackInfos (c, { unknown, track }); }), E::TrackInfoDoesNotExist);
    EXPECT_EQ (publisher.pushes, pushesBefore + 1);   // the successes go out in one piece
    EXPECT_EQ (as (a, [&] (const ClientContext& c) { return server.updateTrackInfos (c, { track, track }); }), E::Success);
    // One from the attach, one from the mixed list and two from the repeated track: duplicates are
    // not merged.
    EXPECT_EQ (publisher.reasons().size(), 4u);
    EXPECT_EQ (as (a, [&] (const ClientContext& c) { return server.updateTrackInfos (c, {}); }), E::Success);

    std::vector<TrackInfo> list;
    EXPECT_EQ (as (a, [&] (const ClientContext& c) { return server.getTrackInfos (c, list); }), E::Success);
    ASSERT_EQ (list.size(), 1u);
    EXPECT_EQ (list[0].applicationName, "");   // the DAW's own update spread its empty pair
}

TEST_F (LinkServer, RemoveAndCloseRules)
{
    Client a (publisher, "id-a"), b (publisher, "id-b");
    ASSERT_EQ (authenticate (a), E::Success);
    ASSERT_EQ (authenticate (b), E::Success);
    auto track = dawTrack ("Reaper", 1);
    ASSERT_EQ (as (a, [&] (const ClientContext& c) { return server.addTrackInfo (c, track); }), E::Success);

    auto asApplication = track;
    asApplication.clientType = ClientType::Application;
    EXPECT_EQ (as (a, [&] (const ClientContext& c) { return server.removeTrackInfo (c, asApplication); }), E::InvalidParameter);
    // This client is authenticated but has no track of its own, and it cannot remove another
    // client's.
    EXPECT_EQ (as (b, [&] (const ClientContext& c) { return server.removeTrackInfo (c, track); }), E::SessionDoesNotExist);
    EXPECT_EQ (as (a, [&] (const ClientContext& c) { return server.removeTrackInfo (c, track); }), E::Success);
    EXPECT_EQ (as (a, [&] (const ClientContext& c) { return server.removeTrackInfo (c, track); }), E::SessionDoesNotExist);

    // The first add filled in the uuid; clearing it lets the server assign one afresh. The client
    // can add again without a new authenticate, as removing a track does not end its session.
    track.uuid.clear();
    ASSERT_EQ (as (a, [&] (const ClientContext& c) { return server.addTrackInfo (c, track); }), E::Success);
    publisher.items.clear();
    EXPECT_EQ (as (a, [&] (const ClientContext& c) { return server.closeApplication (c, track); }), E::InvalidParameter);
    EXPECT_EQ (as (a, [&] (const ClientContext& c) { return server.closeDAW (c, track); }), E::Success);
    // Closing announces itself once, with no separate TrackRemoved for the track that goes with
    // it.
    EXPECT_EQ (publisher.reasons(), std::vector<BroadcastReason> { BroadcastReason::DawIsClosed });
    EXPECT_FALSE (server.getClients().getRcfSession ("id-a"));

    // The later drop of the same subscription finds nothing more to do.
    testing::internal::CaptureStdout();
    server.onSubscriberDisconnect (a.subscription, "I_TolvaneLinkCallbackService", "id-a");
    const auto out = testing::internal::GetCapturedStdout();
    // The drop is still logged, but it queues no second broadcast.
    EXPECT_NE (out.find ("TolvaneLinkServer::closeClientConnection: id-a\n"), std::string::npos);
    EXPECT_EQ (out.find ("no trackInfos"), std::string::npos);
    EXPECT_EQ (publisher.items.size(), 1u);
}

TEST_F (LinkServer, DroppedApplicationDetachesFromEveryTrack)
{
    Client a (publisher, "id-a"), app (publisher, "id-app");
    ASSERT_EQ (authenticate (a), E::Success);
    ASSERT_EQ (authenticate (app), E::Success);
    auto track = dawTrack ("Reaper", 1);
    ASSERT_EQ (as (a, [&] (const ClientContext& c) { return server.addTrackInfo (c, track); }), E::Success);
    auto attach = track;
    attach.clientType = ClientType::Application;
    attach.applicationName = "DOVRIN";
    attach.applicationAttached = true;
    ASSERT_EQ (as (app, [&] (const ClientContext& c) { return server.updateTrackInfo (c, attach); }), E::Success);
    publisher.items.clear();

    server.onSubscriberDisconnect (app.subscription, "I_TolvaneLinkCallbackService", "id-app");
    // One broadcast for the closed application. The track itself stays listed, because it belongs
    // to the DAW's client, and only its application fields are reset.
    EXPECT_EQ (publisher.reasons(), std::vector<BroadcastReason> { BroadcastReason::ApplicationIsClosed });
    std::vector<TrackInfo> list;
    as (a, [&] (const ClientContext& c) { return server.getTrackInfos (c, list); });
    ASSERT_EQ (list.size(), 1u);
    EXPECT_EQ (list[0].applicationName, "");
    EXPECT_FALSE (list[0].applicationAttached);
}

TEST_F (LinkServer, SubscriberConnectQueuesTheTopic)
{
    // No client and no authenticate here: a new subscription is announced by its topic alone.
    rcall::Session session;
    server.onSubscriberConnect (session, "I_TolvaneLinkCallbackService");
    ASSERT_EQ (publisher.items.size(), 1u);
    EXPECT_EQ (publisher.items[0].info.reason, BroadcastReason::SubscriberConnected);
    EXPECT_EQ (publisher.items[0].sourceName, "I_TolvaneLinkCallbackService");
}

TEST_F (LinkServer, ConcurrentAddsAndDisconnectsLeaveNothingBehind)
{
    constexpr int clients = 8;
    std::vector<std::unique_ptr<Client>> all;
    for (int i = 0; i < clients; ++i)
    {
        // All clients are made and authenticated on this thread, so only adds and drops race
        // below.
        all.push_back (std::make_unique<Client> (publisher, "id-" + std::to_string (i)));
        ASSERT_EQ (authenticate (*all.back()), E::Success);
    }
    testing::internal::CaptureStdout();
    std::vector<std::thread> threads;
    for (int i = 0; i < clients; ++i)
    {
        threads.emplace_back ([&, i] {
            // Offsets repeat, with clients 0, 3 and 6 sharing offset 0, so some adds may be
            // refused. The codes are ignored because they depend on scheduling; only the final
            // state is fixed.
            auto track = dawTrack ("Host" + std::to_string (i), i % 3);
            as (*all[static_cast<size_t> (i)], [&] (const ClientContext& c) { return server.addTrackInfo (c, track); });
        });
        // Goes through drop so that liveness ends before the server hears of it. An add must then
        // either finish first and be cleaned up by the drop, or find the subscription gone. The
        // index is captured by value because the loop changes it while threads run.
        threads.emplace_back ([&, i] { publisher.drop (all[static_cast<size_t> (i)]->connectionId, all[static_cast<size_t> (i)]->subscription); });
    }
    for (auto& t : threads)
        t.join();
    testing::internal::GetCapturedStdout();

    // Every client closed, whatever came first: no track and no client stays.
    std::vector<TrackInfo> list;
    // Reads the registry directly, as no client is left to send a request.
    server.getRegistry().getTrackInfos (list);
    EXPECT_TRUE (list.empty());
    for (const auto& c : all)
        EXPECT_FALSE (server.getClients().getRcfSession (c->connectionId)) << c->connectionId;
}

// A subscription drop that comes before, during or after a request of the same client.
TEST_F (LinkServer, ARequestRacingItsSubscriptionDropLeavesNothingBehind)
{
    enum class When { Before, DuringTheCheck, After };
    struct Case { const char* name; bool authenticateFirst; When when; };
    // Both kinds of request meet the drop at each of the three moments.
    const Case cases[] = {
        { "authenticate, drop before", false, When::Before },
        { "authenticate, drop during", false, When::DuringTheCheck },
        { "authenticate, drop after", false, When::After },
        { "add, drop before", true, When::Before },
        { "add, drop during", true, When::DuringTheCheck },
        { "add, drop after", true, When::After },
    };
    // Grows with each add, so a track left by one case cannot make the next fail with a clash.
    int offset = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Client client (publisher, std::string ("id-") + c.name);
        if (c.authenticateFirst)
        {
            ASSERT_EQ (authenticate (client), E::Success);
        }
        // The result is not checked, since the request may succeed or be refused depending on the
        // moment of the drop.
        auto request = [&] {
            if (! c.authenticateFirst)
                return authenticate (client);
            auto track = dawTrack ("Host", ++offset);
            return as (client, [&] (const ClientContext& ctx) { return server.addTrackInfo (ctx, track); });
        };
        auto drop = [&] { publisher.drop (client.connectionId, client.subscription); };

        if (c.when == When::Before)
            drop();
        std::thread dropper;
        if (c.when == When::DuringTheCheck)
            publisher.afterCheck = [&] {
                // The drop runs on its own thread, as on the publisher's; it may have to wait
                // for the request, so the request waits for it only a little.
                auto done = std::make_shared<std::promise<void>>();
                // The promise is shared with the thread because this wait may give up first, and
                // the thread still has to set it later.
                auto finished = done->get_future();
                dropper = std::thread ([drop, done] { drop(); done->set_value(); });
                // If the drop finishes in time, it falls inside the request; if it is blocked by
                // the request, it completes after it. Both orders must end with nothing left, and
                // a wait without limit could hang in the second.
                finished.wait_for (std::chrono::milliseconds (200));
            };
        request();
        // The hook refers to locals of this pass, so it must not survive into the next case if the
        // request never asked about liveness.
        publisher.afterCheck = nullptr;
        // Joined before the checks so that the drop has finished, and because destroying a
        // joinable std::thread ends the program. It is not joinable when no hook ran.
        if (dropper.joinable())
            dropper.join();
        if (c.when == When::After)
            drop();

        std::vector<TrackInfo> list;
        server.getRegistry().getTrackInfos (list);
        // Holds for all six cases: whichever side comes last has to clean up or refuse.
        EXPECT_TRUE (list.empty());
        EXPECT_FALSE (server.getClients().getRcfSession (client.connectionId));
    }
}

} // namespace

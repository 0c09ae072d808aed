/*
 * Checks topic broadcasting from a publisher server to subscribers, both inside the test process
 * and with a separate peer process that can be killed. The fixture's publisher callbacks log
 * topics and connection identifiers under a mutex, while each Subscriber joins a recording servant
 * to a server of its own, so a test can compare what the two ends saw. Delivery and disconnects
 * arrive asynchronously, so the tests poll with a deadline for the expected state, and some then
 * pause briefly so that a surplus event would show up.
 */
#include "RemoteCall/Init.h"
#include "RemoteCall/Server.h"
#include "TestInterfaces.h"
#include "testkit/ChildProcess.h"
#include "testkit/TempDir.h"
#include "testkit/Wait.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <csignal>
#include <map>
#include <set>
#include <mutex>

namespace {

using namespace std::chrono_literals;

// A subscriber's servant that records the ticks it receives and the thread they arrive on.
class TickRecorder
{
public:
    void tick (std::int64_t sequence)
    {
        std::unique_lock<std::mutex> lock (mutex);
        // The check is against the successor of the last item, so a single gap counts once: after
        // 4, receiving 6 raises outOfOrder by one and moves expected to 7.
        if (sequence != expected)
            ++outOfOrder;
        expected = sequence + 1;
        ++received;
        thread = std::this_thread::get_id();
        // A stalled recorder blocks here after counting the item, which holds up the delivering
        // thread. The wait gives up the mutex meanwhile, so count() and setStalled() still get
        // through.
        blocked.wait (lock, [this] { return ! stall; });
    }
    // Goes through tick, so bulk items share its order check and its stall; the text only adds
    // size.
    void bulk (std::int64_t sequence, const std::string&) { tick (sequence); }
    int count()
    {
        std::lock_guard<std::mutex> lock (mutex);
        return received;
    }
    void setStalled (bool value)
    {
        {
            std::lock_guard<std::mutex> lock (mutex);
            stall = value;
        }
        blocked.notify_all();
    }

    // Guards the plain fields below. A test that reads outOfOrder or thread directly has to lock
    // it itself.
    std::mutex mutex;
    std::condition_variable blocked;
    std::int64_t expected = 0;
    int received = 0;
    int outOfOrder = 0;
    bool stall = false;
    std::thread::id thread;
};

// One subscriber: its own server (no endpoint) and subscription.
struct Subscriber
{
    // Declared before the server and the subscription, so it is destroyed after them; the servant
    // has to outlive whatever can still deliver to it.
    TickRecorder recorder;
    rcall::Server server;
    std::shared_ptr<rcall::Subscription> subscription;
    // Atomic because the disconnect callback raises it while the test thread polls it without a
    // lock.
    std::atomic<int> disconnects { 0 };

    void subscribe (const std::string& publisherPath)
    {
        server.start();
        rcall::SubscriptionParms parms;
        parms.setPublisherEndpoint (publisherPath);
        parms.setOnSubscriptionDisconnect ([this] (rcall::Session&) { ++disconnects; });
        // If this throws, as the refusal test expects, subscription stays null although the server
        // is already running.
        subscription = server.createSubscription<I_Ticker> (recorder, parms);
    }
};

class Publishing : public ::testing::Test
{
protected:
    // The callbacks go into the parameters before the publisher is created, so the first
    // subscriber is recorded too. A maxQueuedBytes of 0 leaves the library's own setting alone.
    void startPublisher (std::size_t maxQueuedBytes = 0)
    {
        rcall::PublisherParms parms;
        parms.setOnSubscriberConnect ([this] (rcall::Session& session, const std::string& topic) {
            std::lock_guard<std::mutex> lock (eventsMutex);
            connectTopics.push_back (topic);
            // Copied at connect time to show what the session held at that moment. The disconnect
            // callback reads the same place later and finds the connection identifier there.
            connectUserData.push_back (session.getResponseUserData());
            return true;
        });
        parms.setOnSubscriberDisconnect ([this] (rcall::Session& session, const std::string&) {
            std::lock_guard<std::mutex> lock (eventsMutex);
            disconnected.push_back (session.getResponseUserData());
        });
        if (maxQueuedBytes > 0)
            parms.setMaxQueuedBytes (maxQueuedBytes);
        publisherServer.start();
        publisher = publisherServer.createPublisher<I_Ticker> (parms);
    }
    // Returns a copy made under the lock, so a test can poll it while the callbacks append.
    std::vector<std::string> disconnectedIds()
    {
        std::lock_guard<std::mutex> lock (eventsMutex);
        return disconnected;
    }

    void TearDown() override { publisherServer.stop(); }   // no callback after the members below go

    std::mutex eventsMutex;
    std::vector<std::string> connectTopics, connectUserData, disconnected;
    rcall::Init init;
    testkit::TempDir dir { "rcall-pub" };
    // Members are initialised in declaration order: dir gives path, and path is the endpoint the
    // server is built with, so these three must stay in this order.
    std::string path = dir.file ("pub");
    rcall::Server publisherServer { path };
    std::shared_ptr<rcall::Publisher<I_Ticker>> publisher;
};

TEST_F (Publishing, EachSubscriberGetsAFreshIdentifierAndEveryItemInOrder)
{
    startPublisher();
    std::vector<std::unique_ptr<Subscriber>> subscribers;
    for (int i = 0; i < 8; ++i)
    {
        subscribers.push_back (std::make_unique<Subscriber>());
        subscribers.back()->subscribe (path);
    }
    std::set<std::string> ids;
    // A set drops duplicates, so a size of 8 proves that all eight identifiers differ.
    for (const auto& s : subscribers)
        ids.insert (s->subscription->getPublisherConnectionId());
    EXPECT_EQ (ids.size(), 8u);
    // 36 characters is the textual length of a GUID: 32 hex digits and 4 hyphens.
    EXPECT_EQ (ids.begin()->size(), 36u);
    EXPECT_EQ (publisher->getSubscriberCount(), 8u);
    EXPECT_TRUE (publisher->isSubscriberConnected (*ids.begin()));
    EXPECT_FALSE (publisher->isSubscriberConnected ("not-an-id"));
    {
        std::lock_guard<std::mutex> lock (eventsMutex);
        EXPECT_EQ (connectTopics, std::vector<std::string> (8, "I_Ticker"));
        EXPECT_EQ (connectUserData, std::vector<std::string> (8, ""));   // named only after acceptance
    }

    for (std::int64_t i = 0; i < 1000; ++i)
        publisher->publish().tick (i);

    for (const auto& s : subscribers)
    {
        EXPECT_TRUE (testkit::waitUntil ([&] { return s->recorder.count() == 1000; }, 5000ms));
        std::lock_guard<std::mutex> lock (s->recorder.mutex);
        // Together with the count of 1000, zero here means that the recorder saw exactly 0 to 999
        // in sequence.
        EXPECT_EQ (s->recorder.outOfOrder, 0);
        EXPECT_NE (s->recorder.thread, std::this_thread::get_id());
    }
}

TEST_F (Publishing, NoPublisherOrNoServerRefusesTheSubscription)
{
    Subscriber lonely;
    EXPECT_THROW (lonely.subscribe (path), rcall::Exception);   // nothing listens yet

    publisherServer.start();   // listening, but no publisher of the topic
    Subscriber refused;
    // Caught by hand instead of with EXPECT_THROW because the message must also name the topic.
    try
    {
        refused.subscribe (path);
        FAIL() << "subscribed without a publisher";
    }
    catch (const rcall::Exception& e)
    {
        EXPECT_NE (std::string (e.what()).find ("no publisher for topic \"I_Ticker\""), std::string::npos) << e.what();
    }
}

TEST_F (Publishing, KilledSubscriberProcessGivesOneDisconnectWithItsIdentifier)
{
    startPublisher();
    testkit::ChildProcess peer;
    ASSERT_TRUE (peer.start ({ testkit::programPath ("remote_call_peer"), "subscriber", path }));
    ASSERT_TRUE (peer.waitForOutput ("\n", 5000ms));
    const auto line = peer.readOutput();
    // With a start position of 0, rfind can match only at the beginning, which makes this a prefix
    // test.
    ASSERT_EQ (line.rfind ("id ", 0), 0u) << line;
    // Skips the three characters of "id " and takes the 36 of the identifier, leaving out the
    // newline that the peer prints.
    const auto id = line.substr (3, 36);

    Subscriber local;
    local.subscribe (path);
    // SIGKILL cannot be caught, so the peer runs no cleanup and the publisher has to notice the
    // lost connection itself.
    peer.kill (SIGKILL);
    ASSERT_TRUE (testkit::waitUntil ([&] { return disconnectedIds().size() == 1; }, 5000ms));
    // Polling stops at the first disconnect; the pause gives a second one time to appear before
    // the exact comparison.
    std::this_thread::sleep_for (100ms);
    EXPECT_EQ (disconnectedIds(), std::vector<std::string> { id });
    EXPECT_EQ (publisher->getSubscriberCount(), 1u);

    publisher->publish().tick (0);
    EXPECT_TRUE (testkit::waitUntil ([&] { return local.recorder.count() == 1; }, 2000ms));
}

TEST_F (Publishing, StoppingThePublisherGivesOneDisconnectPerSubscriber)
{
    startPublisher();
    std::vector<std::unique_ptr<Subscriber>> subscribers;
    for (int i = 0; i < 4; ++i)
    {
        subscribers.push_back (std::make_unique<Subscriber>());
        subscribers.back()->subscribe (path);
    }
    publisherServer.stop();
    for (const auto& s : subscribers)
        EXPECT_TRUE (testkit::waitUntil ([&] { return s->disconnects.load() == 1; }, 2000ms));
    std::this_thread::sleep_for (100ms);
    for (const auto& s : subscribers)
    {
        EXPECT_EQ (s->disconnects.load(), 1);
        EXPECT_FALSE (s->subscription->isConnected());
    }
}

TEST_F (Publishing, ClosingASubscriptionLocallyRunsNoCallbackButThePublisherHearsIt)
{
    startPublisher();
    Subscriber s;
    s.subscribe (path);
    const auto id = s.subscription->getPublisherConnectionId();
    s.subscription->close();
    ASSERT_TRUE (testkit::waitUntil ([&] { return disconnectedIds().size() == 1; }, 2000ms));
    EXPECT_EQ (disconnectedIds().front(), id);
    // The publisher has already reported the loss by now, yet the subscriber's own callback must
    // stay silent, because it closed the subscription itself.
    EXPECT_EQ (s.disconnects.load(), 0);
    EXPECT_FALSE (publisher->isSubscriberConnected (id));
}

TEST_F (Publishing, StalledSubscriberIsDroppedWhileOthersKeepReceiving)
{
    startPublisher (1024 * 1024);
    Subscriber stalled, first, second;
    stalled.subscribe (path);
    first.subscribe (path);
    second.subscribe (path);
    stalled.recorder.setStalled (true);
    // Whatever happens below, the stalled servant is released before the subscribers go.
    struct Release
    {
        TickRecorder& recorder;
        // An ASSERT that fails returns from the test at once. This object is declared after the
        // subscribers, so it is destroyed before them on that path too.
        ~Release() { recorder.setStalled (false); }
    } release { stalled.recorder };

    // 4 MB in paced bursts: far more than the socket buffers plus the cap hold for the stalled
    // one, while the healthy ones (on a loaded machine too) never fall a burst behind.
    constexpr int items = 4000, burst = 100;
    // 4000 items with 1000 bytes each make 4,000,000 bytes of padding, against a cap of 1,048,576.
    const std::string padding (1000, 'p');
    for (std::int64_t i = 0; i < items; ++i)
    {
        publisher->publish().bulk (i, padding);
        if ((i + 1) % burst == 0)
        {
            // At i = 99 both healthy recorders must have counted at least 100 items before the
            // next burst starts.
            ASSERT_TRUE (testkit::waitUntil ([&] { return first.recorder.count() > i && second.recorder.count() > i; }, 10000ms)) << i;
        }
    }
    ASSERT_TRUE (testkit::waitUntil ([&] { return disconnectedIds().size() == 1; }, 5000ms));
    EXPECT_EQ (disconnectedIds().front(), stalled.subscription->getPublisherConnectionId());
    EXPECT_EQ (publisher->getSubscriberCount(), 2u);
    stalled.recorder.setStalled (false);
    // Awaited only after the stall is lifted, since the blocked servant call may hold up the
    // thread that reports the disconnect.
    EXPECT_TRUE (testkit::waitUntil ([&] { return stalled.disconnects.load() == 1; }, 5000ms));
    EXPECT_LT (stalled.recorder.count(), items);
    std::lock_guard<std::mutex> lock (first.recorder.mutex);
    EXPECT_EQ (first.recorder.outOfOrder, 0);
    // The fields are read directly because count() would lock the same non-recursive mutex again.
    EXPECT_EQ (first.recorder.received, items);
}

} // namespace

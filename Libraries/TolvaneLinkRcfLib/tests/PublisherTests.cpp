// The service's broadcast worker with a real subscription over a Unix socket in a private
// folder: what it refuses, the order in which subscribers hear items, its stop, and the bound
// on what it keeps while nothing sends.
#include "TolvaneLinkPublisher.h"
#include "TolvaneLinkSubscriber.h"

#include "testkit/TempDir.h"
#include "testkit/Wait.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using E = TolvaneLinkServiceErrorCode;

// Keeps the reason of every broadcast it hears, in arrival order.
struct Heard : SubscriberClient
{
    // Broadcasts arrive while the test thread polls get(), so both sides take the mutex.
    void onCallback (const CallbackInfo& info) override
    {
        std::lock_guard<std::mutex> lock (mutex);
        reasons.push_back (static_cast<int> (info.reason));
    }
    // Returns a copy made under the lock, so a test can index and iterate over it while further
    // broadcasts arrive.
    std::vector<int> get()
    {
        std::lock_guard<std::mutex> lock (mutex);
        return reasons;
    }
    std::mutex mutex;
    std::vector<int> reasons;
};

// Only the reason varies, because it is the one field that Heard records and the tests compare.
SubscriberInfo item (BroadcastReason reason)
{
    return { LinkSession { 1, nullptr }, "Host", CallbackInfo { reason, BroadcastSubreason::None, 0 } };
}

// Nothing is started in a SetUp: the tests that need a running pair call serve() themselves, and
// the others build a publisher of their own that never runs.
class LinkPublisher : public ::testing::Test
{
protected:
    // A started publisher and one subscriber that stands.
    void serve()
    {
        // The publisher starts first so that the subscriber finds a socket to connect to.
        publisher = std::make_unique<TolvaneLinkPublisher> (dir.file ("publisher"));
        ASSERT_TRUE (publisher->start());
        ASSERT_EQ (publisher->getErrorCode(), E::Success);
        subscriber = std::make_unique<TolvaneLinkSubscriber> (dir.file ("subscriber"), dir.file ("publisher"), &heard);
        ASSERT_TRUE (subscriber->start());
        ASSERT_FALSE (subscriber->getPublisherConnectionGuid().empty());
        // The publisher may register the subscription a little after the subscriber has its
        // identifier. Items pushed before that could go unheard, so the tests start only once the
        // publisher sees it as live.
        ASSERT_TRUE (testkit::waitUntil ([&] { return publisher->isSubscriptionLive (subscriber->getPublisherConnectionGuid()); }, 5s));
    }

    // Members are destroyed in reverse order, so the subscriber goes before the Heard it points
    // to, and the folder outlives both ends of the connection.
    testkit::TempDir dir { "link-publisher" };
    Heard heard;
    std::unique_ptr<TolvaneLinkPublisher> publisher;
    std::unique_ptr<TolvaneLinkSubscriber> subscriber;
};

TEST_F (LinkPublisher, AnEmptyPathIsRefusedWithMinus3)
{
    TolvaneLinkPublisher empty ("");
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE (empty.start());
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ (empty.getErrorCode(), E::InvalidParameter);
}

TEST_F (LinkPublisher, SubscribersHearItemsInTheOrderTheyWereQueued)
{
    ::testing::internal::CaptureStdout();
    serve();
    publisher->pushItem (item (BroadcastReason::TrackAdded));
    publisher->pushItems ({ item (BroadcastReason::TrackUpdated), item (BroadcastReason::TrackRemoved), item (BroadcastReason::DawIsClosed) });
    publisher->pushItem (item (BroadcastReason::ApplicationIsClosed));
    for (int round = 0; round < 20; ++round)   // and a burst from two threads, each in its own order
    {
        // The join keeps rounds apart, so pairs of different rounds cannot mix. The TrackAdded
        // pushed alongside has no fixed place relative to its pair.
        std::thread other ([&] { publisher->pushItems ({ item (BroadcastReason::SubscriberConnected), item (BroadcastReason::SubscriberDisconnected) }); });
        publisher->pushItem (item (BroadcastReason::TrackAdded));
        other.join();
    }
    // Five items from the first pushes and three from each of 20 rounds make 65.
    const bool all = testkit::waitUntil ([&] { return heard.get().size() >= 5 + 20 * 3; }, 10s);
    ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE (all);

    const auto reasons = heard.get();
    // The five pushes before the burst came from one thread, so their order is fixed across single
    // items and vectors alike.
    EXPECT_EQ (std::vector<int> (reasons.begin(), reasons.begin() + 5), (std::vector<int> { 3, 4, 5, 6, 7 }));
    std::vector<int> pairs;
    // Skips the first five and drops each TrackAdded (3) of the burst, which leaves 20 pairs, or
    // 40 entries.
    for (std::size_t i = 5; i < reasons.size(); ++i)
        if (reasons[i] != 3)
            pairs.push_back (reasons[i]);
    ASSERT_EQ (pairs.size(), 40u);
    for (std::size_t i = 0; i < pairs.size(); i += 2)   // each vector arrives whole and in order
        EXPECT_EQ (std::make_pair (pairs[i], pairs[i + 1]), std::make_pair (1, 2)) << i;
    EXPECT_EQ (publisher->getQueueSize(), 0u);
}

TEST_F (LinkPublisher, StopWakesTheWaitingThreadAndSendsNothing)
{
    ::testing::internal::CaptureStdout();
    serve();
    publisher->pushItem (item (BroadcastReason::TrackAdded));
    ASSERT_TRUE (testkit::waitUntil ([&] { return heard.get().size() == 1; }, 5s));
    std::this_thread::sleep_for (50ms);   // the thread is back in its wait

    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE (publisher->stop());
    // A thread left asleep in its wait would hold up the stop; the generous bound allows for a
    // slow machine.
    EXPECT_LT (std::chrono::steady_clock::now() - start, 2s);
    // Gives a stray broadcast time to arrive, since comparing at once could pass too early.
    std::this_thread::sleep_for (100ms);
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ (heard.get(), (std::vector<int> { 3 }));   // the stop itself is no broadcast
    subscriber.reset();
}

TEST_F (LinkPublisher, WhileNothingSendsTheQueueKeepsTenThousandItemsAndSaysSoOnce)
{
    // Not started: nothing takes items from the queue.
    TolvaneLinkPublisher idle (dir.file ("idle"));
    ::testing::internal::CaptureStdout();
    // Leaves room for exactly two items, so that the vector pushed next crosses the cap partway.
    // This stretch is captured separately to show that nothing is printed below the cap.
    for (std::size_t i = 0; i < TolvaneLinkPublisher::maxQueuedItems - 2; ++i)
        idle.pushItem (item (BroadcastReason::TrackAdded));
    const auto beforeCap = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ (beforeCap, "");
    EXPECT_EQ (idle.getQueueSize(), 9998u);

    ::testing::internal::CaptureStdout();
    // Eight more items meet two free places: 9998 + 8 is 10006, so six are dropped, by both ways
    // of pushing, and still only one line is printed.
    idle.pushItems ({ item (BroadcastReason::TrackUpdated), item (BroadcastReason::TrackRemoved), item (BroadcastReason::DawIsClosed) });
    for (int i = 0; i < 5; ++i)
        idle.pushItem (item (BroadcastReason::TrackAdded));
    const auto atCap = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ (idle.getQueueSize(), 10000u);
    EXPECT_EQ (atCap, "TolvaneLinkPublisher::pushItem -> queue full (10000 items), broadcasts are dropped\n");
}

} // namespace

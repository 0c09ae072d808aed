#include "AutoTolvaneLinkPublisher.h"
#include "AutoTolvaneLinkServer.h"
#include "TolvaneLinkAPI.h"
#include "TolvaneLinkLibWrapper.h"
#include "TolvaneLinkServicePathProvider.h"
#include "TrackInfoConverter.h"
#include "testkit/TempDir.h"
#include "testkit/Wait.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Collects callbacks; checks that two never overlap.
struct Recorder
{
    static void callback (void* self, int32_t reason, int32_t subreason, int64_t value)
    {
        auto& r = *static_cast<Recorder*> (self);
        if (r.inside.exchange (true))
            r.overlapped = true;
        {
            std::lock_guard<std::mutex> lock (r.mutex);
            r.reasons.push_back (reason);
            r.nonZero = r.nonZero || subreason != 0 || value != 0;
            r.threads.push_back (std::this_thread::get_id());
        }
        r.inside = false;
    }
    std::vector<int32_t> seen()
    {
        std::lock_guard<std::mutex> lock (mutex);
        return reasons;
    }
    std::thread::id firstThread()
    {
        std::lock_guard<std::mutex> lock (mutex);
        return threads.empty() ? std::thread::id() : threads.front();
    }
    bool saw (int32_t reason)
    {
        const auto all = seen();
        return std::find (all.begin(), all.end(), reason) != all.end();
    }
    std::mutex mutex;
    std::vector<int32_t> reasons;
    std::vector<std::thread::id> threads;
    std::atomic<bool> inside { false };
    std::atomic<bool> overlapped { false };
    bool nonZero = false;
};

std::size_t occurrences (const std::string& text, const std::string& part)
{
    std::size_t n = 0;
    for (auto at = text.find (part); at != std::string::npos; at = text.find (part, at + 1))
        ++n;
    return n;
}

TrackInfo_t dawRecord (const char* host, int offset)
{
    auto t = TrackInfoConverter::defaultTrackInfo_t();
    t.clientType = 1;
    std::strcpy (t.hostName, host);
    std::strcpy (t.trackName, "Track");
    t.offset = offset;
    return t;
}

class LinkApi : public ::testing::Test
{
protected:
    void SetUp() override { TolvaneLinkServicePathProvider::setFolderOverride (dir.path()); }
    void TearDown() override { TolvaneLinkServicePathProvider::setFolderOverride (""); }

    void startService()
    {
        publisher = std::make_unique<AutoTolvaneLinkPublisher> (TolvaneLinkServicePathProvider::getTolvaneLinkPublisherName());
        server = std::make_unique<AutoTolvaneLinkServer> (TolvaneLinkServicePathProvider::getTolvaneLinkServerName(), publisher->get());
    }
    void stopService()
    {
        server.reset();
        publisher.reset();
    }

    testkit::TempDir dir { "link-api" };
    std::unique_ptr<AutoTolvaneLinkPublisher> publisher;
    std::unique_ptr<AutoTolvaneLinkServer> server;
};

TEST_F (LinkApi, ArgumentChecksComeFirst)
{
    Recorder r;
    TolvaneLinkAPIHandle handle = reinterpret_cast<TolvaneLinkAPIHandle> (0x1);
    EXPECT_EQ (TolvaneLinkAPI_Initialize (nullptr, &Recorder::callback, &r), -3);
    EXPECT_EQ (TolvaneLinkAPI_Initialize (&handle, nullptr, &r), -3);
    EXPECT_EQ (handle, reinterpret_cast<TolvaneLinkAPIHandle> (0x1));   // untouched

    TrackInfo_t record = dawRecord ("h", 0);
    TolvaneLinkAPIHandle none = nullptr;
    int count = 0;
    TrackInfo_t* array = nullptr;
    EXPECT_EQ (TolvaneLinkAPI_Uninitialize (nullptr, &record), -3);
    EXPECT_EQ (TolvaneLinkAPI_Uninitialize (&none, &record), -3);
    EXPECT_EQ (TolvaneLinkAPI_AddTrackInfo (nullptr, &record), -3);
    EXPECT_EQ (TolvaneLinkAPI_UpdateTrackInfo (nullptr, &record), -3);
    EXPECT_EQ (TolvaneLinkAPI_UpdateTrackInfos (nullptr, 1, &record), -3);
    EXPECT_EQ (TolvaneLinkAPI_RemoveTrackInfo (nullptr, &record), -3);
    EXPECT_EQ (TolvaneLinkAPI_GetTrackInfos (nullptr, &count, &array), -3);
    EXPECT_EQ (TolvaneLinkAPI_DestroyTrackInfos (nullptr, &array), -3);
}

TEST_F (LinkApi, NoServiceGivesMinus4AndNoCallback)
{
    Recorder r;
    TolvaneLinkAPIHandle handle = nullptr;
    testing::internal::CaptureStdout();
    EXPECT_EQ (TolvaneLinkAPI_Initialize (&handle, &Recorder::callback, &r), -4);
    const auto out = testing::internal::GetCapturedStdout();
    EXPECT_EQ (handle, nullptr);
    EXPECT_TRUE (r.seen().empty());
    EXPECT_NE (out.find ("AutoTolvaneLinkSubscriber::AutoTolvaneLinkSubscriber -> tolvaneLinkSubscriber.start(): -4\n"), std::string::npos) << out;
}

TEST_F (LinkApi, UninitialisedWrapperAnswersMinus15)
{
    TolvaneLinkLibWrapper wrapper;
    TrackInfo_t record = dawRecord ("h", 0);
    int count = 0;
    TrackInfo_t* array = nullptr;
    using E = TolvaneLinkServiceErrorCode;
    EXPECT_EQ (wrapper.uninitialize (&record), E::ClientNotInitialized);
    EXPECT_EQ (wrapper.addTrackInfo (&record), E::ClientNotInitialized);
    EXPECT_EQ (wrapper.updateTrackInfo (&record), E::ClientNotInitialized);
    EXPECT_EQ (wrapper.updateTrackInfos (1, &record), E::ClientNotInitialized);
    EXPECT_EQ (wrapper.removeTrackInfo (&record), E::ClientNotInitialized);
    EXPECT_EQ (wrapper.getTrackInfos (&count, &array), E::ClientNotInitialized);
    EXPECT_EQ (wrapper.destroyTrackInfos (&array), E::ClientNotInitialized);
}

TEST_F (LinkApi, ClientWithoutPathAnswersMinus15)
{
    struct Listener : SubscriberEventListener
    {
        void onEvent (const CallbackInfo&) override {}
    } listener;
    TolvaneLinkClient client ("", &listener);
    TrackInfo info;
    std::vector<TrackInfo> list;
    using E = TolvaneLinkServiceErrorCode;
    testing::internal::CaptureStdout();
    EXPECT_EQ (client.authenticate (1), E::ClientNotInitialized);
    EXPECT_EQ (client.addTrackInfo (info), E::ClientNotInitialized);
    EXPECT_EQ (client.getTrackInfos (list), E::ClientNotInitialized);
    EXPECT_EQ (client.closeDAW (info), E::ClientNotInitialized);
    EXPECT_EQ (testing::internal::GetCapturedStdout(), "");
}

TEST_F (LinkApi, ClientWithoutServiceLogsAndRetriesThroughTheSameProxy)
{
    struct Listener : SubscriberEventListener
    {
        void onEvent (const CallbackInfo&) override {}
    } listener;
    TolvaneLinkClient client (TolvaneLinkServicePathProvider::getTolvaneLinkServerName(), &listener);
    testing::internal::CaptureStdout();
    EXPECT_EQ (client.authenticate (1), TolvaneLinkServiceErrorCode::InternalException);
    EXPECT_EQ (testing::internal::GetCapturedStdout().rfind ("TolvaneLinkClient::authenticate -> Error: cannot connect to ", 0), 0u);
    startService();
    std::vector<TrackInfo> list;
    // The signature is still empty: the service answers, and refuses.
    EXPECT_EQ (client.getTrackInfos (list), TolvaneLinkServiceErrorCode::InvalidSignature);
}

TEST_F (LinkApi, EventsReachTheListenerInOrderOnTheEventThread)
{
    struct Listener : SubscriberEventListener
    {
        void onEvent (const CallbackInfo& info) override
        {
            std::lock_guard<std::mutex> lock (mutex);
            reasons.push_back (static_cast<int> (info.reason));
            thread = std::this_thread::get_id();
        }
        std::mutex mutex;
        std::vector<int> reasons;
        std::thread::id thread;
    } listener;
    {
        TolvaneLinkClient client (dir.file ("nothing"), &listener);
        for (int reason : { 3, 4, 5 })
            client.onCallback ({ static_cast<BroadcastReason> (reason), BroadcastSubreason::None, 0 });
        EXPECT_TRUE (testkit::waitUntil ([&] { std::lock_guard<std::mutex> l (listener.mutex); return listener.reasons.size() == 3; }, 2000ms));
    }
    std::lock_guard<std::mutex> lock (listener.mutex);
    EXPECT_EQ (listener.reasons, (std::vector<int> { 3, 4, 5 }));
    EXPECT_NE (listener.thread, std::this_thread::get_id());
}

TEST_F (LinkApi, FullRoadInOneProcess)
{
    startService();
    Recorder a, b;
    TolvaneLinkAPIHandle handleA = nullptr, handleB = nullptr;
    ASSERT_EQ (TolvaneLinkAPI_Initialize (&handleA, &Recorder::callback, &a), 0);
    ASSERT_NE (handleA, nullptr);
    ASSERT_FALSE (a.seen().empty());
    EXPECT_EQ (a.seen().front(), 0);                             // the first callback, before returning
    EXPECT_EQ (a.firstThread(), std::this_thread::get_id());
    ASSERT_EQ (TolvaneLinkAPI_Initialize (&handleB, &Recorder::callback, &b), 0);

    // A track with an empty uuid gets the service's identifier.
    auto record = dawRecord ("Reaper", 1);
    std::memset (record.hostName, 'H', sizeof (record.hostName));   // all 256 bytes, no NUL
    ASSERT_EQ (TolvaneLinkAPI_AddTrackInfo (handleA, &record), 0);
    EXPECT_EQ (std::strlen (record.uuid), 36u);
    EXPECT_EQ (std::strlen (record.hostName), 255u);                 // sent with 256, back cut to 255
    EXPECT_TRUE (testkit::waitUntil ([&] { return b.saw (3); }, 5000ms));

    // Lists: the array is the library's, handed back through Destroy.
    int count = -1;
    TrackInfo_t* array = nullptr;
    ASSERT_EQ (TolvaneLinkAPI_GetTrackInfos (handleB, &count, &array), 0);
    ASSERT_EQ (count, 1);
    EXPECT_EQ (std::string (array[0].hostName, 255), std::string (255, 'H'));
    EXPECT_EQ (std::string (array[0].uuid), std::string (record.uuid));
    EXPECT_EQ (TolvaneLinkAPI_DestroyTrackInfos (handleB, &array), 0);
    EXPECT_EQ (array, nullptr);
    EXPECT_EQ (TolvaneLinkAPI_DestroyTrackInfos (handleB, &array), -3);
    EXPECT_EQ (TolvaneLinkAPI_UpdateTrackInfos (handleA, 0, &record), -3);
    EXPECT_EQ (TolvaneLinkAPI_GetTrackInfos (handleA, nullptr, &array), -3);

    // Uninitialize: a null record keeps the handle; a DAW record closes the DAW session.
    EXPECT_EQ (TolvaneLinkAPI_Uninitialize (&handleA, nullptr), -3);
    EXPECT_NE (handleA, nullptr);
    EXPECT_EQ (TolvaneLinkAPI_Uninitialize (&handleA, &record), 0);
    EXPECT_EQ (handleA, nullptr);
    EXPECT_TRUE (testkit::waitUntil ([&] { return b.saw (6); }, 5000ms));
    ASSERT_EQ (TolvaneLinkAPI_GetTrackInfos (handleB, &count, &array), 0);
    EXPECT_EQ (count, 0);
    EXPECT_EQ (array, nullptr);

    // The service goes away: the handle learns it from its subscription and answers -15 from
    // then on, also once a service runs again (it never authenticated there).
    stopService();
    EXPECT_TRUE (testkit::waitUntil ([&] { return TolvaneLinkAPI_GetTrackInfos (handleB, &count, &array) == -15; }, 5000ms));
    startService();
    EXPECT_EQ (TolvaneLinkAPI_GetTrackInfos (handleB, &count, &array), -15);

    // An application's record closes the application's session: the others hear that the
    // application is closed (7), not a DAW (6), and its record is gone. (Both handles are
    // made with the service that runs now.)
    Recorder c, d;
    TolvaneLinkAPIHandle handleC = nullptr, handleD = nullptr;
    ASSERT_EQ (TolvaneLinkAPI_Initialize (&handleC, &Recorder::callback, &c), 0);
    ASSERT_EQ (TolvaneLinkAPI_Initialize (&handleD, &Recorder::callback, &d), 0);
    auto application = TrackInfoConverter::defaultTrackInfo_t();
    application.clientType = 2;
    std::strcpy (application.hostName, "Studio");
    std::strcpy (application.trackName, "App");
    std::strcpy (application.applicationName, "DOVRIN");
    std::strcpy (application.uuid, "app-1");   // an application names its own record
    application.applicationAttached = true;
    application.offset = 2;
    ASSERT_EQ (TolvaneLinkAPI_UpdateTrackInfo (handleD, &application), 0);   // an application enters by update
    EXPECT_EQ (TolvaneLinkAPI_Uninitialize (&handleD, &application), 0);
    EXPECT_EQ (handleD, nullptr);
    EXPECT_TRUE (testkit::waitUntil ([&] { return c.saw (7); }, 5000ms));
    EXPECT_FALSE (c.saw (6));

    // A record of neither kind closes nothing.
    Recorder e;
    TolvaneLinkAPIHandle handleE = nullptr;
    ASSERT_EQ (TolvaneLinkAPI_Initialize (&handleE, &Recorder::callback, &e), 0);
    auto unknown = TrackInfoConverter::defaultTrackInfo_t();   // client type 0
    EXPECT_EQ (TolvaneLinkAPI_Uninitialize (&handleE, &unknown), -3);
    EXPECT_EQ (handleE, nullptr);

    // The handle made before the restart is lost: it closes nothing at the new service.
    EXPECT_EQ (TolvaneLinkAPI_Uninitialize (&handleB, &unknown), -15);
    EXPECT_EQ (handleB, nullptr);
    EXPECT_EQ (TolvaneLinkAPI_Uninitialize (&handleC, &record), 0);
    EXPECT_FALSE (a.overlapped || b.overlapped || c.overlapped || d.overlapped || e.overlapped);
    EXPECT_FALSE (a.nonZero || b.nonZero || c.nonZero || d.nonZero || e.nonZero);
}

// The service side drops a handle's subscription: the handle hears (0, 0, 0) once on its event
// thread and answers -15 from then on without a remote call, while an array it handed out
// before still goes back. Closing a handle drops nothing.
TEST_F (LinkApi, AHandleWhoseServiceWentAwayIsLostAndAnswersMinus15)
{
    startService();
    Recorder r, closed;
    TolvaneLinkAPIHandle handle = nullptr, other = nullptr;
    ASSERT_EQ (TolvaneLinkAPI_Initialize (&handle, &Recorder::callback, &r), 0);
    auto record = dawRecord ("Reaper", 1);
    ASSERT_EQ (TolvaneLinkAPI_AddTrackInfo (handle, &record), 0);
    ASSERT_TRUE (testkit::waitUntil ([&] { return r.saw (3); }, 5000ms));
    int count = 0;
    TrackInfo_t* array = nullptr;
    ASSERT_EQ (TolvaneLinkAPI_GetTrackInfos (handle, &count, &array), 0);
    ASSERT_NE (array, nullptr);

    testing::internal::CaptureStdout();
    ASSERT_EQ (TolvaneLinkAPI_Initialize (&other, &Recorder::callback, &closed), 0);
    auto otherRecord = dawRecord ("Cubase", 2);
    ASSERT_EQ (TolvaneLinkAPI_AddTrackInfo (other, &otherRecord), 0);
    EXPECT_EQ (TolvaneLinkAPI_Uninitialize (&other, &otherRecord), 0);
    const auto closing = testing::internal::GetCapturedStdout();
    EXPECT_EQ (closing.find ("onSubscriptionDisconnected"), std::string::npos) << closing;
    ASSERT_TRUE (testkit::waitUntil ([&] { return r.saw (6); }, 5000ms));   // the other DAW closed
    const auto heardBefore = r.seen().size();

    testing::internal::CaptureStdout();
    stopService();
    const bool told = testkit::waitUntil ([&] { return r.seen().size() == heardBefore + 1; }, 5000ms);
    startService();   // a service runs again: a lost handle still calls nobody
    const auto lateRecord = record;
    EXPECT_EQ (TolvaneLinkAPI_AddTrackInfo (handle, &record), -15);
    EXPECT_EQ (TolvaneLinkAPI_UpdateTrackInfo (handle, &record), -15);
    EXPECT_EQ (TolvaneLinkAPI_UpdateTrackInfos (handle, 1, &record), -15);
    EXPECT_EQ (TolvaneLinkAPI_RemoveTrackInfo (handle, &record), -15);
    TrackInfo_t* none = nullptr;
    EXPECT_EQ (TolvaneLinkAPI_GetTrackInfos (handle, &count, &none), -15);
    EXPECT_EQ (none, nullptr);
    EXPECT_EQ (std::memcmp (&record, &lateRecord, sizeof (record)), 0);
    EXPECT_EQ (TolvaneLinkAPI_DestroyTrackInfos (handle, &array), 0);
    EXPECT_EQ (array, nullptr);
    EXPECT_EQ (TolvaneLinkAPI_Uninitialize (&handle, &record), -15);
    EXPECT_EQ (handle, nullptr);
    const auto out = testing::internal::GetCapturedStdout();

    ASSERT_TRUE (told) << out;
    const auto heard = r.seen();
    EXPECT_EQ (heard.back(), 0);
    EXPECT_NE (r.threads.back(), std::this_thread::get_id());
    EXPECT_EQ (std::count (heard.begin(), heard.end(), 0), 2);   // Initialize's, and the loss
    EXPECT_EQ (out.find ("TolvaneLinkClient::"), std::string::npos) << out;   // no call was tried
    // None reached the new service. The old one may still be telling of the subscriber it lost
    // while it stops (its disconnect lines), which a loaded machine lets fall in this window.
    for (const char* request : { "TolvaneLinkServer::authenticate", "TolvaneLinkServer::addTrackInfo",
                                 "TolvaneLinkServer::updateTrackInfo", "TolvaneLinkServer::removeTrackInfo",
                                 "TolvaneLinkServer::getTrackInfos" })
        EXPECT_EQ (out.find (request), std::string::npos) << out;
    EXPECT_FALSE (r.overlapped || r.nonZero);
}

// A subscription that stops reading is dropped by the publisher once its backlog passes the
// publisher's cap; the subscriber reports it lost as soon as it reads again.
TEST_F (LinkApi, ASubscriptionThePublisherDropsForItsBacklogIsReportedLost)
{
    struct Stalling : SubscriberClient
    {
        void onCallback (const CallbackInfo&) override
        {
            std::unique_lock<std::mutex> lock (mutex);
            wake.wait (lock, [this] { return ! stalled; });
        }
        void onSubscriptionLost() override { ++lost; }
        void release()
        {
            {
                std::lock_guard<std::mutex> lock (mutex);
                stalled = false;
            }
            wake.notify_all();
        }
        std::mutex mutex;
        std::condition_variable wake;
        bool stalled = true;
        std::atomic<int> lost { 0 };
    } client;
    // Whatever happens below, the stalled subscriber is released before it is stopped.
    struct Release
    {
        Stalling& client;
        ~Release() { client.release(); }
    };

    startService();
    Recorder r;
    TolvaneLinkAPIHandle handle = nullptr;
    auto application = TrackInfoConverter::defaultTrackInfo_t();
    application.clientType = 2;
    std::strcpy (application.hostName, "Studio");
    std::strcpy (application.trackName, "App");
    std::strcpy (application.applicationName, "DOVRIN");
    std::strcpy (application.uuid, "app-1");
    application.applicationAttached = true;
    application.offset = 2;

    // Far more broadcasts than the socket buffers and the publisher's 4 MiB hold, in calls
    // that the service's broadcast queue takes whole.
    std::vector<TrackInfo_t> many (5000, application);
    constexpr int calls = 24;
    int initialised = -1, entered = -1, sent = 0;
    bool subscribed = false, allHeard = false, lostWhileStalled = true, reported = false;
    testing::internal::CaptureStdout();   // the service prints every update
    {
        AutoTolvaneLinkSubscriber subscriber (TolvaneLinkServicePathProvider::getTolvaneLinkSubscriberName(),
                                              TolvaneLinkServicePathProvider::getTolvaneLinkPublisherName(), &client);
        Release release { client };
        subscribed = subscriber.tolvaneLinkSubscriber != nullptr;
        initialised = TolvaneLinkAPI_Initialize (&handle, &Recorder::callback, &r);
        entered = initialised == 0 ? TolvaneLinkAPI_UpdateTrackInfo (handle, &application) : -1;
        // Each call waits until the reading handle heard the one before, so that only the stalled
        // subscription falls behind; once it heard them all, the publisher has sent (or dropped)
        // every one.
        allHeard = true;
        for (int i = 0; allHeard && entered == 0 && i < calls; ++i)
        {
            sent += TolvaneLinkAPI_UpdateTrackInfos (handle, static_cast<int> (many.size()), many.data()) == 0 ? 1 : 0;
            allHeard = testkit::waitUntil ([&] { return r.seen().size() >= 2 + (i + 1) * many.size(); }, 30000ms);
        }
        lostWhileStalled = client.lost.load() != 0;
        client.release();
        reported = testkit::waitUntil ([&] { return client.lost.load() == 1; }, 5000ms);
        if (handle != nullptr)
            TolvaneLinkAPI_Uninitialize (&handle, &application);
    }
    const auto out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE (subscribed);
    ASSERT_EQ (initialised, 0);
    ASSERT_EQ (entered, 0);
    EXPECT_EQ (sent, calls);
    EXPECT_TRUE (allHeard) << r.seen().size();
    EXPECT_FALSE (lostWhileStalled);
    EXPECT_TRUE (reported);
    EXPECT_EQ (client.lost.load(), 1);
    EXPECT_EQ (occurrences (out, "onSubscriptionDisconnected("), 1u);
}

} // namespace

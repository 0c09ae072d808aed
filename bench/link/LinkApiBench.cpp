// The C interface beside the layer underneath it, against an in-process service in a private
// folder: TolvaneLinkAPI_UpdateTrackInfo against a bare two-way updateTrackInfo,
// Initialize plus Uninitialize, and the time from one handle's add to another's callback.
#include "AutoTolvaneLinkPublisher.h"
#include "AutoTolvaneLinkServer.h"
#include "RemoteCall/Server.h"
#include "TolvaneLinkAPI.h"
#include "TolvaneLinkServicePathProvider.h"
#include "TrackInfoConverter.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>
#include <unistd.h>

namespace {

// An in-process service; its log lines go to /dev/null while it exists.
struct Service
{
    // The folder override comes first because the two names below are asked of the path provider
    // afterwards. The publisher must exist before the server, which is given the object inside it.
    Service()
    {
        // mkdtemp rewrites the X characters in place, so this has to be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/link-api-bench-XXXXXX";
        folder = ::mkdtemp (pattern);
        TolvaneLinkServicePathProvider::setFolderOverride (folder);
        // Text already buffered goes to the real output before the descriptor is saved and the
        // stream redirected.
        std::fflush (stdout);
        savedStdout = ::dup (1);
        std::freopen ("/dev/null", "w", stdout);
        publisher = std::make_unique<AutoTolvaneLinkPublisher> (TolvaneLinkServicePathProvider::getTolvaneLinkPublisherName());
        server = std::make_unique<AutoTolvaneLinkServer> (TolvaneLinkServicePathProvider::getTolvaneLinkServerName(), publisher->get());
    }
    ~Service()
    {
        // The server goes first because it was handed the publisher's object. Both go while output
        // is still redirected, which hides their closing log lines too.
        server.reset();
        publisher.reset();
        // Lines still buffered are flushed into /dev/null; after the descriptor is restored they
        // would land among the benchmark results.
        std::fflush (stdout);
        ::dup2 (savedStdout, 1);
        ::close (savedStdout);
        TolvaneLinkServicePathProvider::setFolderOverride ("");
        std::system (("rm -rf " + folder).c_str());
    }
    std::string folder;
    int savedStdout = -1;
    std::unique_ptr<AutoTolvaneLinkPublisher> publisher;
    std::unique_ptr<AutoTolvaneLinkServer> server;
};

void ignore (void*, int32_t, int32_t, int64_t) {}

// Fields not set here, the uuid among them, keep the converter's defaults.
TrackInfo_t dawRecord (int offset)
{
    auto t = TrackInfoConverter::defaultTrackInfo_t();
    t.clientType = 1;
    std::strcpy (t.hostName, "Reaper");
    std::strcpy (t.trackName, "Lead Vocal");
    t.offset = offset;
    t.numInputChannels = 2;
    t.numOutputChannels = 2;
    t.sampleRate = 48000;
    return t;
}

void BM_ApiUpdateTrackInfo (benchmark::State& state)
{
    Service service;
    TolvaneLinkAPIHandle handle = nullptr;
    TolvaneLinkAPI_Initialize (&handle, &ignore, nullptr);
    auto record = dawRecord (1);
    // The loop sends this same object, so anything the add writes into the record goes along with
    // the updates.
    TolvaneLinkAPI_AddTrackInfo (handle, &record);
    for (auto _ : state)
        if (TolvaneLinkAPI_UpdateTrackInfo (handle, &record) != 0)
            state.SkipWithError ("update failed");
    TolvaneLinkAPI_Uninitialize (&handle, &record);
}

class Silent
{
public:
    void callback (const CallbackInfo&) {}
};

void BM_BareUpdateTrackInfoCall (benchmark::State& state)
{
    Service service;
    Silent silent;
    rcall::Server subscriber;
    subscriber.start();
    rcall::SubscriptionParms parms;
    parms.setPublisherEndpoint (TolvaneLinkServicePathProvider::getTolvaneLinkPublisherName());
    // The subscription has to exist before the context, which carries the connection id the
    // publisher gave it.
    auto subscription = subscriber.createSubscription<I_TolvaneLinkCallbackService> (silent, parms);
    I_TolvaneLinkService::Client client (TolvaneLinkServicePathProvider::getTolvaneLinkServerName());
    ClientContext context { "", subscription->getPublisherConnectionId() };
    client.authenticate (1, context);
    TrackInfo info;
    const auto record = dawRecord (1);
    // Converting the same record as the C benchmark, outside the loop, leaves the bare call alone
    // in the timing.
    TrackInfoConverter::convertTrackInfo (&record, info);
    client.addTrackInfo (context, info);
    for (auto _ : state)
        if (client.updateTrackInfo (context, info) != TolvaneLinkServiceErrorCode::Success)
            state.SkipWithError ("update failed");
}

void BM_ApiInitializeUninitialize (benchmark::State& state)
{
    // One service lasts the whole run, so only opening and closing a handle is timed.
    Service service;
    auto record = dawRecord (1);
    for (auto _ : state)
    {
        TolvaneLinkAPIHandle handle = nullptr;
        if (TolvaneLinkAPI_Initialize (&handle, &ignore, nullptr) != 0)
            state.SkipWithError ("initialize failed");
        TolvaneLinkAPI_Uninitialize (&handle, &record);
    }
}

// Counters for the whole process, never reset. The library may run a benchmark function several
// times, so a run has to start from the current value, not from zero.
std::atomic<int> addedSeen { 0 }, removedSeen { 0 };

void countBroadcasts (void*, int32_t reason, int32_t, int64_t)
{
    // The release increments pair with the acquire loads in the waiting loops.
    if (reason == 3)
        addedSeen.fetch_add (1, std::memory_order_release);
    if (reason == 5)
        removedSeen.fetch_add (1, std::memory_order_release);
}

// One iteration: A adds (until B's TrackAdded callback), then A removes (until B's TrackRemoved).
void BM_AddToOtherHandlesCallback (benchmark::State& state)
{
    Service service;
    TolvaneLinkAPIHandle a = nullptr, b = nullptr;
    TolvaneLinkAPI_Initialize (&a, &ignore, nullptr);
    TolvaneLinkAPI_Initialize (&b, &countBroadcasts, nullptr);
    // One target serves both counters, which requires them to be equal when a run starts. After
    // 100 passes both stand at 100, and the next pass waits for 101 adds and then 101 removals.
    int expected = addedSeen.load();
    for (auto _ : state)
    {
        // A new record each pass keeps values written by the previous add or removal out of this
        // one.
        auto record = dawRecord (1);
        TolvaneLinkAPI_AddTrackInfo (a, &record);
        ++expected;
        // Yielding instead of sleeping keeps a timer's wake-up delay out of the measured latency.
        while (addedSeen.load (std::memory_order_acquire) < expected)
            std::this_thread::yield();
        TolvaneLinkAPI_RemoveTrackInfo (a, &record);
        while (removedSeen.load (std::memory_order_acquire) < expected)
            std::this_thread::yield();
    }
    auto record = dawRecord (1);
    TolvaneLinkAPI_Uninitialize (&a, &record);
    TolvaneLinkAPI_Uninitialize (&b, &record);
}

// The conversions the C interface adds to an update: C record to wire record and back.
void BM_ConversionsOfOneUpdate (benchmark::State& state)
{
    auto record = dawRecord (1);
    // dawRecord leaves the uuid at its default, so a 36-character one is put in to be converted
    // both ways.
    std::strcpy (record.uuid, "0f8fad5b-d9cb-469f-a165-70867728950e");
    for (auto _ : state)
    {
        TrackInfo info;
        TrackInfoConverter::convertTrackInfo (&record, info);
        // Writing back into the same record makes each pass convert the previous pass's result.
        TrackInfoConverter::convertTrackInfoToAPI (info, &record);
        benchmark::DoNotOptimize (record);
    }
}

BENCHMARK (BM_ConversionsOfOneUpdate);
// Wall-clock time is used here and below because much of the work runs on other threads, which the
// calling thread's CPU time would not show.
BENCHMARK (BM_ApiUpdateTrackInfo)->UseRealTime();
BENCHMARK (BM_BareUpdateTrackInfoCall)->UseRealTime();
BENCHMARK (BM_ApiInitializeUninitialize)->UseRealTime();
BENCHMARK (BM_AddToOtherHandlesCallback)->UseRealTime();

} // namespace

BENCHMARK_MAIN();

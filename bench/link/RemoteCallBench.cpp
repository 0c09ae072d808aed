// The remote-call layer beside raw Unix-socket traffic of the same shape: a two-way call
// against a 64-byte ping-pong, and publish-to-servant fan-out against raw one-way writes
// and reads to the same number of peers.
#include "RemoteCall/Init.h"
#include "RemoteCall/Server.h"
#include "TolvaneLinkInterface.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace {

// mkdtemp returns a pointer into the local array; the conversion to std::string copies the path
// before the array goes away.
std::string benchFolder()
{
    char pattern[] = "/tmp/link-bench-XXXXXX";
    return ::mkdtemp (pattern);
}

// Answers every method at once; addTrackInfo hands back a uuid.
class EchoService
{
public:
    TolvaneLinkServiceErrorCode authenticate (int, ClientContext& context)
    {
        context.signature = "TLv1";
        return TolvaneLinkServiceErrorCode::Success;
    }
    TolvaneLinkServiceErrorCode addTrackInfo (const ClientContext&, TrackInfo& info)
    {
        info.uuid = "0f8fad5b-d9cb-469f-a165-70867728950e";
        return TolvaneLinkServiceErrorCode::Success;
    }
    TolvaneLinkServiceErrorCode updateTrackInfo (const ClientContext&, const TrackInfo&) { return TolvaneLinkServiceErrorCode::Success; }
    TolvaneLinkServiceErrorCode updateTrackInfos (const ClientContext&, const std::vector<TrackInfo>&) { return TolvaneLinkServiceErrorCode::Success; }
    TolvaneLinkServiceErrorCode removeTrackInfo (const ClientContext&, TrackInfo&) { return TolvaneLinkServiceErrorCode::Success; }
    TolvaneLinkServiceErrorCode getTrackInfos (const ClientContext&, std::vector<TrackInfo>&) { return TolvaneLinkServiceErrorCode::Success; }
    TolvaneLinkServiceErrorCode closeDAW (const ClientContext&, TrackInfo&) { return TolvaneLinkServiceErrorCode::Success; }
    TolvaneLinkServiceErrorCode closeApplication (const ClientContext&, TrackInfo&) { return TolvaneLinkServiceErrorCode::Success; }
};

// A stream socket may deliver less than was asked for, so this reads until the whole message is
// in. If 64 bytes are wanted and 40 arrive, the next read asks for 24 at position 40. End of
// stream or an error gives false, even after a partial message; size zero gives true without
// reading.
bool readFully (int fd, void* data, size_t size)
{
    auto* bytes = static_cast<char*> (data);
    while (size > 0)
    {
        const auto n = ::read (fd, bytes, size);
        if (n <= 0)
            return false;
        bytes += n;
        size -= static_cast<size_t> (n);
    }
    return true;
}

void BM_RawUnixPingPong64 (benchmark::State& state)
{
    int pair[2];
    ::socketpair (AF_UNIX, SOCK_STREAM, 0, pair);
    // The descriptor is captured by value. The thread has no stop flag: it ends when readFully
    // fails after the shutdown below.
    std::thread echo ([fd = pair[1]] {
        char buffer[64];
        while (readFully (fd, buffer, sizeof (buffer)))
            ::send (fd, buffer, sizeof (buffer), MSG_NOSIGNAL);
    });
    char buffer[64] = {};
    for (auto _ : state)
    {
        ::send (pair[0], buffer, sizeof (buffer), MSG_NOSIGNAL);
        readFully (pair[0], buffer, sizeof (buffer));
    }
    ::shutdown (pair[0], SHUT_RDWR);
    // The shutdown wakes the blocked read, so it must come before the join or the join would hang.
    // The descriptors are closed only after the thread has stopped using them.
    echo.join();
    ::close (pair[0]);
    ::close (pair[1]);
}

struct CallFixture
{
    // Members are initialised in declaration order, not in the order written here, so folder has
    // to stay declared before path, and path before the server and client that take it.
    CallFixture() : folder (benchFolder()), path (folder + "/server"), server (path), client (path)
    {
        // Bound before the start, so the service is in place when the first call arrives.
        server.bind<I_TolvaneLinkService> (service);
        server.start();
    }
    // The server stops before its socket file is removed, and the file goes before the folder
    // because rmdir only removes an empty one.
    ~CallFixture()
    {
        server.stop();
        ::unlink (path.c_str());
        ::rmdir (folder.c_str());
    }
    rcall::Init init;
    std::string folder, path;
    // Declared before the server that it is bound to, so it is destroyed after it.
    EchoService service;
    rcall::Server server;
    I_TolvaneLinkService::Client client;
};

void BM_CallSmallArguments (benchmark::State& state)
{
    CallFixture f;
    ClientContext context { "", "0f8fad5b-d9cb-469f-a165-70867728950e" };
    // EchoService does no real work, so the figure is mostly argument coding and the socket round
    // trip.
    for (auto _ : state)
        benchmark::DoNotOptimize (f.client.authenticate (1, context));
}

void BM_CallOneTrackInfo (benchmark::State& state)
{
    CallFixture f;
    ClientContext context { "TLv1", "0f8fad5b-d9cb-469f-a165-70867728950e" };
    TrackInfo info;
    info.clientType = ClientType::DAW;
    info.hostName = "Reaper";
    info.trackName = "Lead Vocal";
    info.offset = 3;
    for (auto _ : state)
        benchmark::DoNotOptimize (f.client.addTrackInfo (context, info));
}

// Counts broadcasts into a shared counter.
class CountingServant
{
public:
    // The servants share one counter by reference, so it must outlive them.
    explicit CountingServant (std::atomic<int>& c) : counter (c) {}
    void callback (const CallbackInfo&) { counter.fetch_add (1, std::memory_order_release); }
    std::atomic<int>& counter;
};

// The target is a running total, not a count for one round. The acquire load pairs with the
// release increments in the servants and raw readers.
void waitForCount (std::atomic<int>& counter, int target)
{
    while (counter.load (std::memory_order_acquire) < target)
        std::this_thread::yield();
}

void BM_PublishToServants (benchmark::State& state)
{
    const int subscribers = static_cast<int> (state.range (0));
    rcall::Init init;
    const auto folder = benchFolder();
    const auto path = folder + "/publisher";
    rcall::Server publisherServer (path);
    publisherServer.start();
    auto publisher = publisherServer.createPublisher<I_TolvaneLinkCallbackService>();

    std::atomic<int> received { 0 };
    std::vector<std::unique_ptr<CountingServant>> servants;
    std::vector<std::unique_ptr<rcall::Server>> servers;
    std::vector<std::shared_ptr<rcall::Subscription>> subscriptions;
    // Each subscriber gets a servant and a server of its own, to match the separate socket pair
    // per peer in the raw benchmark.
    for (int i = 0; i < subscribers; ++i)
    {
        servants.push_back (std::make_unique<CountingServant> (received));
        servers.push_back (std::make_unique<rcall::Server>());
        servers.back()->start();
        rcall::SubscriptionParms parms;
        parms.setPublisherEndpoint (path);
        subscriptions.push_back (servers.back()->createSubscription<I_TolvaneLinkCallbackService> (*servants.back(), parms));
    }
    // A publish before everyone is connected would reach too few servants, and waitForCount would
    // then spin forever.
    while (publisher->getSubscriberCount() < static_cast<size_t> (subscribers))
        std::this_thread::yield();

    CallbackInfo info;
    info.reason = BroadcastReason::TrackAdded;
    int target = 0;
    for (auto _ : state)
    {
        // With 8 subscribers the targets run 8, 16, 24. Each pass waits for its last delivery, so
        // none spills into the next.
        target += subscribers;
        publisher->publish().callback (info);
        waitForCount (received, target);
    }
    // Subscriptions are released before the servers that made them, and the servants outlast both
    // because they are destroyed at the end of the function.
    subscriptions.clear();
    servers.clear();
    publisherServer.stop();
    ::unlink (path.c_str());
    ::rmdir (folder.c_str());
}

void BM_RawOneWayFanOut (benchmark::State& state)
{
    const int peers = static_cast<int> (state.range (0));
    std::atomic<int> received { 0 };
    std::vector<int> writers;
    std::vector<std::thread> readers;
    for (int i = 0; i < peers; ++i)
    {
        int pair[2];
        ::socketpair (AF_UNIX, SOCK_STREAM, 0, pair);
        writers.push_back (pair[0]);
        // The thread copies its descriptor because pair is gone after this pass, and it closes
        // that end itself. The counter is captured by reference, which holds because the threads
        // are joined before the function returns.
        readers.emplace_back ([fd = pair[1], &received] {
            char buffer[36];
            while (readFully (fd, buffer, sizeof (buffer)))
                received.fetch_add (1, std::memory_order_release);
            ::close (fd);
        });
    }
    // Must stay the same size as the readers' buffer, since one full buffer counts as one message.
    char message[36] = {};   // the size of one published callback frame
    int target = 0;
    for (auto _ : state)
    {
        target += peers;
        for (const int fd : writers)
            ::send (fd, message, sizeof (message), MSG_NOSIGNAL);
        waitForCount (received, target);
    }
    // All writing ends are shut down before the first join, so that each reader sees end of stream
    // and can finish.
    for (const int fd : writers)
    {
        ::shutdown (fd, SHUT_RDWR);
        ::close (fd);
    }
    for (auto& t : readers)
        t.join();
}

BENCHMARK (BM_RawUnixPingPong64)->UseRealTime();
BENCHMARK (BM_CallSmallArguments)->UseRealTime();
BENCHMARK (BM_CallOneTrackInfo)->UseRealTime();
BENCHMARK (BM_PublishToServants)->Arg (1)->Arg (8)->Arg (32)->Arg (64)->UseRealTime();
BENCHMARK (BM_RawOneWayFanOut)->Arg (1)->Arg (8)->Arg (32)->Arg (64)->UseRealTime();

} // namespace

BENCHMARK_MAIN();

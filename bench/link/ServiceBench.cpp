// getTrackInfos through the running service (a child TolvaneLinkService in a private folder)
// with 0 and 64 registered tracks, beside a raw Unix-socket ping-pong carrying the same number
// of bytes each way.
#include "RemoteCall/Archive.h"
#include "RemoteCall/Init.h"
#include "RemoteCall/Server.h"
#include "TolvaneLinkInterface.h"
#include "TolvaneLinkServicePathProvider.h"

#include <benchmark/benchmark.h>

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

class Silent
{
public:
    void callback (const CallbackInfo&) {}
};

// A service child process and one connected client with `tracks` DAW tracks registered by
// helper clients.
struct RunningService
{
    // The child and this process must agree on the folder: the child gets it through the
    // environment variable, this process through the override, which is set before any path is
    // asked for.
    explicit RunningService (int tracks)
    {
        char pattern[] = "/tmp/link-svc-bench-XXXXXX";
        folder = ::mkdtemp (pattern);
        TolvaneLinkServicePathProvider::setFolderOverride (folder);
        const std::string program = std::string (TOLVANE_BINARY_DIR) + "/bin/TolvaneLinkService";
        const std::string variable = "TOLVANE_LINK_SOCKET_DIR=" + folder;
        // posix_spawn wants null-terminated arrays of non-const pointers, hence the casts. The two
        // strings must stay alive until it returns.
        char* const argv[] = { const_cast<char*> (program.c_str()), nullptr };
        // The child's whole environment is this one variable; nothing is inherited from the
        // benchmark.
        char* const envp[] = { const_cast<char*> (variable.c_str()), nullptr };
        posix_spawn_file_actions_t quiet;
        posix_spawn_file_actions_init (&quiet);
        // Only descriptor 1 is redirected, so the child's error output stays visible.
        posix_spawn_file_actions_addopen (&quiet, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn (&pid, program.c_str(), &quiet, nullptr, argv, envp);
        posix_spawn_file_actions_destroy (&quiet);
        const auto serverPath = TolvaneLinkServicePathProvider::getTolvaneLinkServerName();
        // The socket file's appearance signals that the child is up. The wait is at most 500 times
        // 10 ms, or 5 seconds, and ends as soon as the file exists.
        for (int i = 0; i < 500 && ::access (serverPath.c_str(), F_OK) != 0; ++i)
            std::this_thread::sleep_for (std::chrono::milliseconds (10));

        // The bound is inclusive, giving one client more than tracks. For 64, clients 0 to 63 each
        // register a track and client 64 registers none; for 0, the single client registers none.
        for (int i = 0; i <= tracks; ++i)
            clients.push_back (std::make_unique<Client> (i, i < tracks));
    }
    ~RunningService()
    {
        // Clients disconnect while the service still runs. It is then killed and reaped before its
        // folder is deleted.
        clients.clear();
        ::kill (pid, SIGKILL);
        ::waitpid (pid, nullptr, 0);
        TolvaneLinkServicePathProvider::setFolderOverride ("");
        std::system (("rm -rf " + folder).c_str());
    }

    struct Client
    {
        Client (int index, bool addTrack)
            : proxy (TolvaneLinkServicePathProvider::getTolvaneLinkServerName())
        {
            subscriber.start();
            rcall::SubscriptionParms parms;
            parms.setPublisherEndpoint (TolvaneLinkServicePathProvider::getTolvaneLinkPublisherName());
            // Subscribing comes first because the connection id it yields identifies this client
            // in the context of the calls that follow.
            subscription = subscriber.createSubscription<I_TolvaneLinkCallbackService> (silent, parms);
            context.connectionId = subscription->getPublisherConnectionId();
            proxy.authenticate (1, context);
            if (addTrack)
            {
                TrackInfo t;
                t.clientType = ClientType::DAW;
                t.hostName = "Reaper";
                t.trackName = "Track " + std::to_string (index);
                t.offset = index;
                proxy.addTrackInfo (context, t);
            }
        }
        // The order matters for destruction, which runs in reverse: the subscription goes before
        // its server, and the servant outlives both.
        Silent silent;
        rcall::Server subscriber;
        std::shared_ptr<rcall::Subscription> subscription;
        I_TolvaneLinkService::Client proxy;
        ClientContext context;
    };

    rcall::Init init;
    std::string folder;
    pid_t pid = -1;
    std::vector<std::unique_ptr<Client>> clients;
};

void BM_ServiceGetTrackInfos (benchmark::State& state)
{
    RunningService service (static_cast<int> (state.range (0)));
    // The last client, the one that registered no track.
    auto& client = *service.clients.back();
    std::vector<TrackInfo> list;
    for (auto _ : state)
    {
        // Starting empty, the list holds just the latest reply, which the size check after the
        // loop relies on.
        list.clear();
        benchmark::DoNotOptimize (client.proxy.getTrackInfos (client.context, list));
    }
    if (list.size() != static_cast<size_t> (state.range (0)))
        state.SkipWithError ("the service did not list every track");
    // The encoded list alone, whereas the raw benchmark's counter of the same name includes 12
    // more bytes.
    state.counters["replyBytes"] = static_cast<double> (rcall::encode (list).size());
}

bool readFully (int fd, char* data, size_t size)
{
    while (size > 0)
    {
        const auto n = ::read (fd, data, size);
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<size_t> (n);
    }
    return true;
}

// Request and reply sizes of the same getTrackInfos call, measured from the encoded forms.
void BM_RawPingPongSameBytes (benchmark::State& state)
{
    const int tracks = static_cast<int> (state.range (0));
    std::vector<TrackInfo> list (static_cast<size_t> (tracks));
    for (int i = 0; i < tracks; ++i)
    {
        list[static_cast<size_t> (i)].clientType = ClientType::DAW;
        list[static_cast<size_t> (i)].hostName = "Reaper";
        list[static_cast<size_t> (i)].trackName = "Track " + std::to_string (i);
        // Only the length matters: 36 characters, as in a textual uuid.
        list[static_cast<size_t> (i)].uuid = std::string (36, 'u');
        list[static_cast<size_t> (i)].offset = i;
    }
    ClientContext context { "TLv1", std::string (36, 'c') };
    // The fixed parts add up to 40 bytes on top of the encoded context.
    const size_t request = 4 + 4 + 4 + 20 + 4 + rcall::encode (context).size() + 4;
    // Here the fixed parts are 12 bytes, so the reply grows with the track count while the request
    // does not.
    const size_t reply = 4 + 4 + 4 + rcall::encode (list).size();

    int pair[2];
    ::socketpair (AF_UNIX, SOCK_STREAM, 0, pair);
    // The sizes are captured by value, and the thread allocates its buffers once, before the first
    // message, so echoing allocates nothing per round.
    std::thread echo ([fd = pair[1], request, reply] {
        std::vector<char> in (request), out (reply);
        while (readFully (fd, in.data(), in.size()))
            ::send (fd, out.data(), out.size(), MSG_NOSIGNAL);
    });
    // The directions mirror the echo thread's: this side sends the request size and reads the
    // reply size. A mismatch would leave one side waiting for bytes that never come.
    std::vector<char> out (request), in (reply);
    for (auto _ : state)
    {
        ::send (pair[0], out.data(), out.size(), MSG_NOSIGNAL);
        readFully (pair[0], in.data(), in.size());
    }
    ::shutdown (pair[0], SHUT_RDWR);
    // Joined after the shutdown, which ends the thread's read, and before the descriptors are
    // closed.
    echo.join();
    ::close (pair[0]);
    ::close (pair[1]);
    state.counters["replyBytes"] = static_cast<double> (reply);
}

// Both benchmarks take the same track counts, so their results can be compared pair by pair.
BENCHMARK (BM_ServiceGetTrackInfos)->Arg (0)->Arg (64)->UseRealTime();
BENCHMARK (BM_RawPingPongSameBytes)->Arg (0)->Arg (64)->UseRealTime();

} // namespace

BENCHMARK_MAIN();

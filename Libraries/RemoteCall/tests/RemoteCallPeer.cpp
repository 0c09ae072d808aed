// A second process for the remote-call tests: a server ("server <path>") or a subscriber
// ("subscriber <publisher path>") that runs until it is killed, a client that makes one call
// ("caller <path>"), or a process that holds idle connections ("hold <count> <path>...": <count>
// to each path) until it is killed.
#include "RemoteCall/Server.h"
#include "TestInterfaces.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace {
class TickCounter
{
public:
    void tick (std::int64_t) {}
    void bulk (std::int64_t, const std::string&) {}
};

// Opens `count` connections to each path and keeps them; prints how many connected.
int hold (int count, const std::vector<std::string>& paths)
{
    rlimit files {};
    ::getrlimit (RLIMIT_NOFILE, &files);
    files.rlim_cur = std::max<rlim_t> (files.rlim_cur, std::min<rlim_t> (files.rlim_max, static_cast<rlim_t> (count) * paths.size() + 64));
    ::setrlimit (RLIMIT_NOFILE, &files);
    int connected = 0;
    for (const auto& path : paths)
    {
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        std::snprintf (address.sun_path, sizeof (address.sun_path), "%s", path.c_str());
        for (int i = 0; i < count; ++i)
        {
            const int fd = ::socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (fd >= 0 && ::connect (fd, reinterpret_cast<sockaddr*> (&address), sizeof (address)) == 0)
                ++connected;
        }
    }
    std::printf ("holding %d\n", connected);
    std::fflush (stdout);
    for (;;)
        ::pause();
}
} // namespace

int main (int argc, char** argv)
{
    if (argc < 3)
        return 2;
    const std::string mode = argv[1];
    const std::string path = argv[2];
    if (mode == "hold" && argc > 3)
        return hold (std::stoi (path), std::vector<std::string> (argv + 3, argv + argc));
    try
    {
        if (mode == "server")
        {
            Calculator calculator;
            rcall::Server server (path);
            server.bind<I_Calculator> (calculator);
            server.start();
            std::printf ("ready\n");
            std::fflush (stdout);
            for (;;)
                ::pause();
        }
        if (mode == "caller")
        {
            I_Calculator::Client client (path);
            std::printf ("sum %d\n", client.add (1, 2));
            return 0;
        }
        if (mode == "subscriber")
        {
            TickCounter counter;
            rcall::Server server;
            server.start();
            rcall::SubscriptionParms parms;
            parms.setPublisherEndpoint (path);
            auto subscription = server.createSubscription<I_Ticker> (counter, parms);
            std::printf ("id %s\n", subscription->getPublisherConnectionId().c_str());
            std::fflush (stdout);
            for (;;)
                ::pause();
        }
    }
    catch (const rcall::Exception& e)
    {
        std::printf ("Error: %s\n", e.what());
        return 1;
    }
    return 2;
}

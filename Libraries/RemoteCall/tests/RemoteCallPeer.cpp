// A second process for the remote-call tests: a server ("server <path>") or a subscriber
// ("subscriber <publisher path>") that runs until it is killed.
#include "RemoteCall/Server.h"
#include "TestInterfaces.h"

#include <cstdio>
#include <string>
#include <unistd.h>

namespace {
class TickCounter
{
public:
    void tick (std::int64_t) {}
    void bulk (std::int64_t, const std::string&) {}
};
} // namespace

int main (int argc, char** argv)
{
    if (argc < 3)
        return 2;
    const std::string mode = argv[1];
    const std::string path = argv[2];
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

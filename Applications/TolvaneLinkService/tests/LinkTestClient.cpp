// A link client on the remote-call layer for the service's tests. Arguments: host name and
// offset of the DAW track to add. It subscribes, authenticates, adds the track and prints
// "added <code> <uuid>", then one "callback <reason>" line per broadcast. On standard input,
// "list" prints "list <code> <host>:<offset>:<application>:<attached> ..." and "quit" ends.
#include "RemoteCall/Init.h"
#include "RemoteCall/Server.h"
#include "TolvaneLinkInterface.h"
#include "TolvaneLinkServicePathProvider.h"

#include <cstdio>
#include <iostream>
#include <string>

namespace {
class Printer
{
public:
    void callback (const CallbackInfo& info)
    {
        std::printf ("callback %d\n", static_cast<int> (info.reason));
        std::fflush (stdout);
    }
};
} // namespace

int main (int argc, char** argv)
{
    if (argc < 3)
        return 2;
    std::setvbuf (stdout, nullptr, _IOLBF, 0);
    try
    {
        rcall::Init init;
        Printer printer;
        rcall::Server subscriberServer;
        subscriberServer.start();
        rcall::SubscriptionParms parms;
        parms.setPublisherEndpoint (TolvaneLinkServicePathProvider::getTolvaneLinkPublisherName());
        auto subscription = subscriberServer.createSubscription<I_TolvaneLinkCallbackService> (printer, parms);

        I_TolvaneLinkService::Client client (TolvaneLinkServicePathProvider::getTolvaneLinkServerName());
        ClientContext context { "", subscription->getPublisherConnectionId() };
        const auto authenticated = client.authenticate (1, context);
        TrackInfo track;
        track.clientType = ClientType::DAW;
        track.hostName = argv[1];
        track.trackName = "Track";
        track.offset = std::stoi (argv[2]);
        const auto added = authenticated == TolvaneLinkServiceErrorCode::Success ? client.addTrackInfo (context, track) : authenticated;
        std::printf ("added %d %s\n", static_cast<int> (added), track.uuid.c_str());

        std::string command;
        while (std::getline (std::cin, command) && command != "quit")
        {
            if (command == "list")
            {
                std::vector<TrackInfo> list;
                const auto code = client.getTrackInfos (context, list);
                std::string text = "list " + std::to_string (static_cast<int> (code));
                for (const auto& t : list)
                    text += " " + t.hostName + ":" + std::to_string (t.offset) + ":" + t.applicationName + ":" + (t.applicationAttached ? "1" : "0");
                std::printf ("%s\n", text.c_str());
            }
        }
    }
    catch (const rcall::Exception& e)
    {
        std::printf ("Error: %s\n", e.what());
        return 1;
    }
    return 0;
}

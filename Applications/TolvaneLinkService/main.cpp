// The link service: puts up the broadcast publisher and the link server on their sockets in
// the user's private folder, then waits while their threads serve the link clients, until its
// sockets can no longer be reached. One that cannot serve on both sockets ends at once.
#include "AutoTolvaneLinkPublisher.h"
#include "AutoTolvaneLinkServer.h"
#include "ProcessHelper.h"
#include "RemoteCall/Init.h"
#include "ServiceLog.h"
#include "SingleInstanceLock.h"
#include "SocketFolderWatch.h"
#include "TolvaneLinkServicePathProvider.h"

#include <cstdio>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {
// The log that the plug-in's start gives the service, and its bound: the previous file is kept
// beside it, so at most twice this stays on disk.
const char* const serviceName = "TolvaneLinkService";
constexpr off_t serviceLogCapBytes = 4 * 1024 * 1024;
} // namespace

int main()
{
    // Log lines must reach a pipe as they are written.
    std::setvbuf (stdout, nullptr, _IOLBF, 0);

    ServiceLog log (ProcessHelper::logFileFor (serviceName), serviceLogCapBytes);
    log.enforceCap();

    // A folder that another user made first, or that others can enter, serves nobody: say so
    // and stop rather than prompt.
    const auto problem = TolvaneLinkServicePathProvider::getSocketFolderProblem();
    if (! problem.empty())
    {
        ServiceLog::writeToAll (std::string (serviceName) + ": cannot start: unusable socket folder " + problem);
        return 1;
    }

    const auto chosenFolder = TolvaneLinkServicePathProvider::getChosenFolder();
    const auto folder = TolvaneLinkServicePathProvider::getTempDirPath();
    SingleInstanceLock instance (folder.empty() ? std::string() : folder + "TolvaneLinkService.lock");
    if (instance.isHeldElsewhere())
        return 0;   // another service serves this folder

    std::unique_ptr<rcall::Init> init;
    std::unique_ptr<AutoTolvaneLinkPublisher> publisher;
    std::unique_ptr<AutoTolvaneLinkServer> server;
    std::vector<std::string> bound;
    std::string cannotServe;
    try
    {
        init = std::make_unique<rcall::Init>();
        const auto publisherPath = TolvaneLinkServicePathProvider::getTolvaneLinkPublisherName();
        publisher = std::make_unique<AutoTolvaneLinkPublisher> (publisherPath);
        if (publisher->get() != nullptr)
            bound.push_back (publisherPath);
        else
            cannotServe = publisherPath + ": " + publisher->failure();
        const auto serverPath = TolvaneLinkServicePathProvider::getTolvaneLinkServerName();
        server = std::make_unique<AutoTolvaneLinkServer> (serverPath, publisher->get());
        if (server->isServing())
            bound.push_back (serverPath);
        else if (cannotServe.empty())
            cannotServe = serverPath + ": " + (server->failure().empty() ? std::string ("the server did not start") : server->failure());
    }
    catch (const rcall::Exception& e)
    {
        server.reset();
        publisher.reset();
        init.reset();
        std::printf ("Error: %s\n", e.getErrorMessage().c_str());
        return 0;
    }

    // A service that serves nobody must not hold the name and the lock that keep plug-ins from
    // starting one that can: say why and end at once, removing nothing at the socket paths.
    if (! cannotServe.empty())
    {
        ServiceLog::writeToAll (std::string (serviceName) + ": ending: cannot serve " + cannotServe);
        server.reset();
        publisher.reset();
        init.reset();
        return 1;
    }

    // Serve until the system ends the process (Ctrl+C, a kill) or until no client can reach
    // this service any more: its sockets were removed (the runtime folder goes at the user's
    // last logout) or taken by a newer service, or clients now look in another folder. Such a
    // service must end, or the plug-in, which looks for a service by its name, never starts
    // one that clients can reach. The sockets are taken note of before anyone is told that the
    // service serves; then they are looked at once a second, without spinning.
    const SocketFolderWatch watch (chosenFolder, bound, [] { return TolvaneLinkServicePathProvider::getChosenFolder(); });
    std::printf ("Press Ctrl + C to exit\n");
    for (;;)
    {
        ::sleep (1);
        log.enforceCap();
        const auto reason = watch.check();
        if (! reason.empty())
        {
            ServiceLog::writeToAll (std::string (serviceName) + ": ending: " + reason);
            break;
        }
    }
    // Whatever is at the socket paths now may be a newer service's: nothing there is removed.
    server.reset();
    publisher.reset();
    init.reset();
    return 0;
}

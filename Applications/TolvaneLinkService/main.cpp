// The link service: puts up the broadcast publisher and the link server on their sockets in
// the user's private folder, then waits while their threads serve the link clients.
#include "AutoTolvaneLinkPublisher.h"
#include "AutoTolvaneLinkServer.h"
#include "ProcessHelper.h"
#include "RemoteCall/Init.h"
#include "ServiceLog.h"
#include "SingleInstanceLock.h"
#include "TolvaneLinkServicePathProvider.h"

#include <cstdio>
#include <memory>
#include <unistd.h>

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

    const auto folder = TolvaneLinkServicePathProvider::getTempDirPath();
    SingleInstanceLock instance (folder.empty() ? std::string() : folder + "TolvaneLinkService.lock");
    if (instance.isHeldElsewhere())
        return 0;   // another service serves this folder

    std::unique_ptr<rcall::Init> init;
    std::unique_ptr<AutoTolvaneLinkPublisher> publisher;
    std::unique_ptr<AutoTolvaneLinkServer> server;
    try
    {
        init = std::make_unique<rcall::Init>();
        publisher = std::make_unique<AutoTolvaneLinkPublisher> (TolvaneLinkServicePathProvider::getTolvaneLinkPublisherName());
        server = std::make_unique<AutoTolvaneLinkServer> (TolvaneLinkServicePathProvider::getTolvaneLinkServerName(), publisher->get());
        std::printf ("Press Ctrl + C to exit\n");
    }
    catch (const rcall::Exception& e)
    {
        server.reset();
        publisher.reset();
        init.reset();
        std::printf ("Error: %s\n", e.getErrorMessage().c_str());
        return 0;
    }

    // Serve until the system ends the process (Ctrl+C, a kill): block without spinning, waking
    // once a second only to keep a log file bounded.
    for (;;)
    {
        if (! log.isAdopted())
            ::pause();
        else
        {
            ::sleep (1);
            log.enforceCap();
        }
    }
}

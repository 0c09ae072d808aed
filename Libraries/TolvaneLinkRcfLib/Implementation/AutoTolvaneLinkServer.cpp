#include "AutoTolvaneLinkServer.h"

#include "LinkLog.h"
#include "TolvaneLinkInterface.h"

#include <unistd.h>

AutoTolvaneLinkServer::AutoTolvaneLinkServer (const std::string& path, Publisher* publisher)
{
    if (path.empty() || publisher == nullptr)
        return;
    try
    {
        ::unlink (path.c_str());
        server.setPubliher (publisher);
        rcfServer = std::make_unique<rcall::Server> (path);
        rcfServer->bind<I_TolvaneLinkService> (server);
        rcfServer->start();
    }
    catch (const rcall::Exception& e)
    {
        logText ("AutoTolvaneLinkServer::AutoTolvaneLinkServer -> Error: %s\n", e.getErrorMessage().c_str());
    }
}

AutoTolvaneLinkServer::~AutoTolvaneLinkServer()
{
    if (rcfServer != nullptr)
    {
        try
        {
            rcfServer->stop();
        }
        catch (const rcall::Exception& e)
        {
            logText ("AutoTolvaneLinkServer::~AutoTolvaneLinkServer -> Error: %s\n", e.getErrorMessage().c_str());
        }
        rcfServer.reset();
    }
    // The publisher may outlive this server: it must not report to it any more.
    server.setPubliher (nullptr);
}

#include "AutoTolvaneLinkServer.h"

#include "LinkLog.h"
#include "RemoteCall/ServerLimits.h"
#include "TolvaneLinkInterface.h"

#include <algorithm>
#include <sys/resource.h>
#include <unistd.h>

namespace {
// Every link client holds a request connection and a subscription. The connection caps of the
// two servers, not a low soft limit on descriptors, must be what bounds them.
void raiseDescriptorLimit()
{
    const rlim_t wanted = static_cast<rlim_t> (2 * rcall::ServerLimits {}.maxConnections + 256);
    rlimit files {};
    if (::getrlimit (RLIMIT_NOFILE, &files) != 0 || files.rlim_cur >= wanted)
        return;
    files.rlim_cur = files.rlim_max == RLIM_INFINITY ? wanted : std::min (wanted, files.rlim_max);
    ::setrlimit (RLIMIT_NOFILE, &files);
}
} // namespace

AutoTolvaneLinkServer::AutoTolvaneLinkServer (const std::string& path, Publisher* publisher)
{
    if (path.empty() || publisher == nullptr)
        return;
    raiseDescriptorLimit();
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
        m_failure = e.getErrorMessage();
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

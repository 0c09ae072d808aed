#pragma once
#include "TolvaneLinkServer.h"

#include "RemoteCall/Server.h"

#include <memory>
#include <string>

// Owns the link server and the remote-call server that serves it on the request socket.
class AutoTolvaneLinkServer
{
public:
    // Serves at `path` with `publisher`; serves nothing for an empty path or a null publisher.
    AutoTolvaneLinkServer (const std::string& path, Publisher* publisher);
    // Stops the remote-call server, then destroys it and the link server.
    virtual ~AutoTolvaneLinkServer();

    // The link server.
    TolvaneLinkServer& getServer() { return server; }
    // True when the remote-call server runs.
    bool isServing() const { return rcfServer != nullptr && rcfServer->isStarted(); }
    // Why it does not serve, when it tried and failed (for a line that says why); else empty.
    const std::string& failure() const { return m_failure; }

private:
    TolvaneLinkServer server;
    std::unique_ptr<rcall::Server> rcfServer;
    std::string m_failure;
};

#pragma once
#include "LinkSession.h"

#include <map>
#include <mutex>
#include <string>

// Maps a client's connection identifier to its registry key, made when it authenticated (the
// key's address is that of the connection that authenticated, for log lines).
class ClientManager
{
public:
    virtual ~ClientManager();

    // Adds the pair unless the identifier is known (the first session stays).
    void add (const std::string& connectionId, LinkSession session);
    // Forgets the identifier.
    void remove (const std::string& connectionId);
    // The session of the identifier, or none.
    LinkSession getRcfSession (const std::string& connectionId);
    // The first identifier (in key order) of `session`, or empty.
    std::string getConnectionId (LinkSession session);

private:
    std::recursive_mutex mutex;
    std::map<std::string, LinkSession> clients;
};

/*
 * Finds a client's session by its connection identifier, or the identifier by its session, with
 * one mutex held for each call.
 */
#include "ClientManager.h"

ClientManager::~ClientManager()
{
    std::lock_guard<std::recursive_mutex> lock (mutex);
    clients.clear();
}

void ClientManager::add (const std::string& connectionId, LinkSession session)
{
    std::lock_guard<std::recursive_mutex> lock (mutex);
    // emplace keeps an existing entry; operator[] with an assignment would replace it.
    clients.emplace (connectionId, session);
}

void ClientManager::remove (const std::string& connectionId)
{
    std::lock_guard<std::recursive_mutex> lock (mutex);
    clients.erase (connectionId);
}

LinkSession ClientManager::getRcfSession (const std::string& connectionId)
{
    std::lock_guard<std::recursive_mutex> lock (mutex);
    const auto it = clients.find (connectionId);
    // The default session has id 0 and tests false.
    return it != clients.end() ? it->second : LinkSession {};
}

std::string ClientManager::getConnectionId (LinkSession session)
{
    std::lock_guard<std::recursive_mutex> lock (mutex);
    // A linear search that compares ids only, so the address plays no part.
    for (const auto& [id, stored] : clients)
        if (stored == session)
            return id;
    return {};
}

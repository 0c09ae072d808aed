#pragma once
#include "ClientManager.h"
#include "PublisherInterfaces.h"
#include "SessionTrackInfos.h"

#include <atomic>
#include <cstdint>
#include <mutex>

// The service's implementation of I_TolvaneLinkService: checks each request, changes or reads
// the registry and queues a broadcast for every change. Also the publisher's SessionManager:
// a client whose subscription ends is closed.
//
// A client is its connection identifier: the identifier of a standing subscription that
// authenticated. Its records are kept under a key made when it authenticated, not under the
// request connection that carries a call, so a reconnected request connection keeps them and
// a close removes them all. Requests of unknown identifiers are refused with -2.
class TolvaneLinkServer : public SessionManager
{
public:
    ~TolvaneLinkServer() override;

    // Method 0: version 1 and a live subscription's identifier; writes the signature.
    TolvaneLinkServiceErrorCode authenticate (int version, ClientContext& context);
    // Method 1: registers a DAW track; assigns a uuid when it has none.
    TolvaneLinkServiceErrorCode addTrackInfo (const ClientContext& context, TrackInfo& info);
    // Method 2: updates a DAW track of the caller, or an application record.
    TolvaneLinkServiceErrorCode updateTrackInfo (const ClientContext& context, const TrackInfo& info);
    // Method 3: updates each record; the code of the last failure, else 0.
    TolvaneLinkServiceErrorCode updateTrackInfos (const ClientContext& context, const std::vector<TrackInfo>& infos);
    // Method 4: removes a DAW track of the caller.
    TolvaneLinkServiceErrorCode removeTrackInfo (const ClientContext& context, TrackInfo& info);
    // Method 5: the DAW tracks of all clients.
    TolvaneLinkServiceErrorCode getTrackInfos (const ClientContext& context, std::vector<TrackInfo>& infos);
    // Method 6: closes the calling DAW client.
    TolvaneLinkServiceErrorCode closeDAW (const ClientContext& context, TrackInfo& info);
    // Method 7: closes the calling application client.
    TolvaneLinkServiceErrorCode closeApplication (const ClientContext& context, TrackInfo& info);

    // Forgets a client and removes its records, with broadcasts.
    void closeClientConnection (const std::string& connectionId);
    // Queues one broadcast when a publisher is set.
    void pushItem (LinkSession session, const std::string& name, BroadcastReason reason,
                   BroadcastSubreason subreason = BroadcastSubreason::None, std::int64_t value = 0);
    // Queues several broadcasts when a publisher is set.
    void pushItems (const std::vector<SubscriberInfo>& items);
    // Sets the publisher and, when it reports subscribers, makes this server their manager.
    void setPubliher (Publisher* publisher);

    void onSubscriberConnect (rcall::Session& session, const std::string& topic) override;
    void onSubscriberDisconnect (rcall::Session& session, const std::string& topic, const std::string& userData) override;

    // The registry (for the table and tests).
    SessionTrackInfos& getRegistry() { return registry; }
    // The client map (for tests).
    ClientManager& getClients() { return clients; }

private:
    // The registry key of the authenticated client named by the context, or none.
    LinkSession clientOf (const ClientContext& context);
    void closeClient (const std::string& connectionId);

    SessionTrackInfos registry;
    ClientManager clients;
    std::atomic<Publisher*> publisher { nullptr };
    // Held by each request from its client check to its last registry change, and by a close:
    // a request of a closing client either finishes before the close or finds no client.
    std::mutex clientsMutex;
    std::uint64_t lastClientKey = 0;   // under clientsMutex
};

/*
 * Answers the link service's requests by identifying the client, checking the record, changing or
 * reading the registry and queueing broadcasts for changes that succeeded. A client must first
 * authenticate, which enters it under a registry key; the other requests look that key up through
 * clientOf. Both close requests and a lost subscription end in closeClient, which forgets the
 * client, removes its records and announces each removal. Client lookups and registry changes run
 * under clientsMutex, and broadcasts are only queued there, so no request waits for a send.
 */
#include "TolvaneLinkServer.h"

#include "LinkLog.h"
#include "RemoteCall/Session.h"
#include "TolvaneLinkHelper.h"
#include "TolvaneLinkInterface.h"

using E = TolvaneLinkServiceErrorCode;

namespace {
// Chooses the name a broadcast carries: the host name for a DAW record, the application name
// otherwise. The result refers into the record and is valid only as long as that lives.
const std::string& eventName (const TrackInfo& info)
{
    return TolvaneLinkHelper::isDaw (info.clientType) ? info.hostName : info.applicationName;
}
} // namespace

TolvaneLinkServer::~TolvaneLinkServer()
{
    // Takes this server out of the publisher as its manager. The publisher's lock makes this wait
    // for a report that is still running, so none reaches a destroyed server.
    setPubliher (nullptr);
}

void TolvaneLinkServer::setPubliher (Publisher* newPublisher)
{
    // A cast of null gives null, so having no publisher, or one that takes no manager, needs no
    // case of its own. On detaching, the manager is unset while the pointer still stands, so a
    // report in progress can still queue its broadcasts.
    if (auto* old = dynamic_cast<SessionManagerClient*> (publisher.load()); old != nullptr && newPublisher == nullptr)
        old->setSessionManager (nullptr);
    // Stored before the manager is set, because a report may arrive at once and needs the
    // publisher to queue its event.
    publisher = newPublisher;
    if (auto* client = dynamic_cast<SessionManagerClient*> (newPublisher))
        client->setSessionManager (this);
}

void TolvaneLinkServer::pushItem (LinkSession session, const std::string& name, BroadcastReason reason,
                                  BroadcastSubreason subreason, std::int64_t value)
{
    // Loaded once, so the test and the call use the same pointer even if setPubliher changes it in
    // between.
    if (auto* target = publisher.load())
        target->pushItem ({ session, name, { reason, subreason, value } });
}

void TolvaneLinkServer::pushItems (const std::vector<SubscriberInfo>& items)
{
    if (auto* target = publisher.load())
        target->pushItems (items);
}

// The caller must hold clientsMutex. An empty result means the request is to be refused.
LinkSession TolvaneLinkServer::clientOf (const ClientContext& context)
{
    if (! TolvaneLinkHelper::isSignatureValid (context))
        return {};
    const auto client = clients.getRcfSession (context.connectionId);
    auto* target = publisher.load();
    // A client can still be in the map after its subscription dropped, until the disconnect report
    // gets the mutex; this check refuses it in that gap.
    if (! client || target == nullptr || ! target->isSubscriptionLive (context.connectionId))
        return {};
    return client;
}

E TolvaneLinkServer::authenticate (int version, ClientContext& context)
{
    // An empty identifier is refused with the same code as a wrong version.
    if (version != TolvaneLinkService_Interface_Version || context.connectionId.empty())
        return E::VersionMismatch;
    const auto session = LinkSession::current();
    {
        // Checked and entered in one step: a drop of the subscription either came before the
        // check (refused) or closes the client after it was entered.
        std::lock_guard<std::mutex> lock (clientsMutex);
        auto* target = publisher.load();
        if (target == nullptr || ! target->isSubscriptionLive (context.connectionId))
            return E::VersionMismatch;   // only the identifier of a standing subscription names a client
        // Authenticating again keeps the first key, so records stored under it stay reachable. The
        // counter is raised before use: the first client gets 1, the next 2, and a client that
        // returns after a close gets a new number.
        if (! clients.getRcfSession (context.connectionId))
            clients.add (context.connectionId, { ++lastClientKey, session.address });
    }
    // Written only on success; later requests must carry this signature to pass clientOf.
    context.signature = TolvaneLinkService_Interface_Signature;
    logText ("TolvaneLinkServer::authenticate: %p -> %s\n", session.address, context.connectionId.c_str());
    return E::Success;
}

E TolvaneLinkServer::addTrackInfo (const ClientContext& context, TrackInfo& info)
{
    std::lock_guard<std::mutex> lock (clientsMutex);
    const auto client = clientOf (context);
    if (! client)
        return E::InvalidSignature;
    // Only DAW tracks are registered here, and both names must be present. An application's record
    // enters through the update methods instead.
    if (! TolvaneLinkHelper::isValidClientType (info.clientType) || info.hostName.empty() || info.trackName.empty()
        || ! TolvaneLinkHelper::isDaw (info.clientType))
        return E::InvalidParameter;
    // Cut before storing, so that listed texts keep to the length the publisher's frame size check
    // counts with. The record is also the reply, so the caller gets the cut texts back.
    TolvaneLinkHelper::cutTexts (info);
    logText ("TolvaneLinkServer::addTrackInfo: %p -> %s\n", LinkSession::current().address, context.connectionId.c_str());
    // A uuid sent by the caller is kept.
    if (info.uuid.empty())
        info.uuid = TolvaneLinkHelper::getUUID();

    const auto result = registry.add (client, info);
    if (result == E::Success)
    {
        // Queued while clientsMutex is held, so broadcasts of requests follow the order of their
        // registry changes.
        pushItem (client, info.hostName, BroadcastReason::TrackAdded);
        logText ("TolvaneLinkServer::addTrackInfo: %s:%s:%s:%d is added.\n", info.hostName.c_str(), info.trackName.c_str(),
                 info.uuid.c_str(), info.offset);
        registry.printTrackInfos();
        return E::Success;
    }
    if (result == E::SessionAlreadyExist || result == E::TrackInfoAlreadyExist)
    {
        // The caller must not keep a uuid for a track that was not registered. Other failures
        // leave the field as it is.
        info.uuid.clear();
        logText ("TolvaneLinkServer::addTrackInfo: %s:%s:%s:%d is already existed.\n", info.hostName.c_str(),
                 info.trackName.c_str(), info.uuid.c_str(), info.offset);
    }
    return result;
}

E TolvaneLinkServer::updateTrackInfo (const ClientContext& context, const TrackInfo& received)
{
    std::lock_guard<std::mutex> lock (clientsMutex);
    const auto client = clientOf (context);
    if (! client)
        return E::InvalidSignature;
    if (! TolvaneLinkHelper::isValidTrackInfo (received))
        return E::InvalidParameter;
    // Cutting needs a copy, as the received record is constant.
    auto info = received;
    TolvaneLinkHelper::cutTexts (info);
    logText ("TolvaneLinkServer::updateTrackInfo: %p -> %s, %s, %s, %s\n", LinkSession::current().address, context.connectionId.c_str(),
             info.hostName.c_str(), info.trackName.c_str(), info.applicationName.c_str());
    const auto result = registry.update (client, info);
    if (result == E::Success)
        pushItem (client, eventName (info), BroadcastReason::TrackUpdated);
    registry.printTrackInfos();
    return result;
}

E TolvaneLinkServer::updateTrackInfos (const ClientContext& context, const std::vector<TrackInfo>& infos)
{
    std::lock_guard<std::mutex> lock (clientsMutex);
    const auto client = clientOf (context);
    if (! client)
        return E::InvalidSignature;
    // Records are handled one by one without rollback. If the second of three fails with -14, the
    // first and third are stored and broadcast and the caller gets -14; an empty list gives
    // success.
    auto result = E::Success;
    std::vector<SubscriberInfo> items;
    for (const auto& received : infos)
    {
        if (! TolvaneLinkHelper::isValidTrackInfo (received))
        {
            result = E::InvalidParameter;
            continue;
        }
        auto info = received;
        TolvaneLinkHelper::cutTexts (info);
        logText ("TolvaneLinkServer::updateTrackInfos: %p -> %s, %s, %s, %s\n", LinkSession::current().address,
                 context.connectionId.c_str(), info.hostName.c_str(), info.trackName.c_str(), info.applicationName.c_str());
        const auto code = registry.update (client, info);
        if (code == E::Success)
            items.push_back ({ client, eventName (info), { BroadcastReason::TrackUpdated, BroadcastSubreason::None, 0 } });
        else
            result = code;
    }
    if (! items.empty())
    {
        // The successful updates go out as one batch in the order of the list, which wakes the
        // publisher once.
        pushItems (items);
        registry.printTrackInfos();
    }
    return result;
}

E TolvaneLinkServer::removeTrackInfo (const ClientContext& context, TrackInfo& received)
{
    std::lock_guard<std::mutex> lock (clientsMutex);
    const auto client = clientOf (context);
    if (! client)
        return E::InvalidSignature;
    if (! TolvaneLinkHelper::isValidTrackInfo (received) || ! TolvaneLinkHelper::isDaw (received.clientType))
        return E::InvalidParameter;
    auto info = received;   // the caller's record goes back unchanged
    TolvaneLinkHelper::cutTexts (info);
    logText ("TolvaneLinkServer::removeTrackInfo: %p -> %s, %s, %s, %s\n", LinkSession::current().address, context.connectionId.c_str(),
             info.hostName.c_str(), info.trackName.c_str(), info.applicationName.c_str());
    // Only the record goes; the client stays authenticated and can add a track again.
    const auto result = registry.remove (client, info);
    if (result != E::Success)
        return result;
    pushItem (client, info.hostName, BroadcastReason::TrackRemoved);
    registry.printTrackInfos();
    return E::Success;
}

E TolvaneLinkServer::getTrackInfos (const ClientContext& context, std::vector<TrackInfo>& infos)
{
    {
        // The lock covers just the client check. The registry has its own mutex, so building the
        // list does not block other requests, and a client may close before it is read.
        std::lock_guard<std::mutex> lock (clientsMutex);
        if (! clientOf (context))
            return E::InvalidSignature;
    }
    return registry.getTrackInfos (infos);
}

E TolvaneLinkServer::closeDAW (const ClientContext& context, TrackInfo& info)
{
    std::lock_guard<std::mutex> lock (clientsMutex);
    if (! clientOf (context))
        return E::InvalidSignature;
    if (! TolvaneLinkHelper::isValidTrackInfo (info) || ! TolvaneLinkHelper::isDaw (info.clientType))
        return E::InvalidParameter;
    // The record only shows that the caller is a DAW; the whole client named by the context is
    // closed, with every kind of valid record it holds. closeClient is called directly because
    // clientsMutex is already held and is not recursive.
    closeClient (context.connectionId);
    return E::Success;
}

E TolvaneLinkServer::closeApplication (const ClientContext& context, TrackInfo& info)
{
    std::lock_guard<std::mutex> lock (clientsMutex);
    if (! clientOf (context))
        return E::InvalidSignature;
    // Same scheme as closeDAW, but the record must be of an application type. It is not looked up
    // in the registry.
    if (! TolvaneLinkHelper::isValidTrackInfo (info) || ! TolvaneLinkHelper::isApplication (info.clientType))
        return E::InvalidParameter;
    closeClient (context.connectionId);
    return E::Success;
}

void TolvaneLinkServer::closeClientConnection (const std::string& connectionId)
{
    std::lock_guard<std::mutex> lock (clientsMutex);
    closeClient (connectionId);
}

// The caller must hold clientsMutex.
void TolvaneLinkServer::closeClient (const std::string& connectionId)
{
    logText ("TolvaneLinkServer::closeClientConnection: %s\n", connectionId.c_str());
    const auto session = clients.getRcfSession (connectionId);
    // Makes a second close harmless: after closeDAW the ending subscription reports the same
    // identifier, finds no client and causes no second broadcast.
    if (! session)
        return;
    logText ("TolvaneLinkServer::closeClientConnection: %p -> %s\n", session.address, connectionId.c_str());
    // Done before the records are read, so a client without records is forgotten too.
    clients.remove (connectionId);

    std::vector<TrackInfo> records;
    // The records are copied out first, since the loop below removes them from the registry.
    if (registry.getTrackInfo (session, records) != E::Success)
    {
        logText ("TolvaneLinkServer::closeClientConnection: %p -> %s -> no trackInfos found!\n", session.address, connectionId.c_str());
        registry.printTrackInfos();
        return;
    }
    std::vector<SubscriberInfo> items;
    for (const auto& record : records)
    {
        if (! TolvaneLinkHelper::isValidTrackInfo (record))
            continue;
        logText ("TolvaneLinkServer::closeClientConnection: %p -> %s %s, %s\n", session.address, connectionId.c_str(),
                 record.hostName.c_str(), record.applicationName.c_str());
        registry.remove (session, record);
        if (TolvaneLinkHelper::isApplication (record.clientType))
        {
            // The DAW records of all sessions that name this application are detached and lose the
            // name. Closing a DAW needs no such step.
            registry.updateByApplicationName (record.applicationName, false);
            items.push_back ({ session, record.applicationName, { BroadcastReason::ApplicationIsClosed, BroadcastSubreason::None, 0 } });
        }
        else
        {
            items.push_back ({ session, record.hostName, { BroadcastReason::DawIsClosed, BroadcastSubreason::None, 0 } });
        }
    }
    if (! items.empty())
    {
        pushItems (items);
        registry.printTrackInfos();
    }
}

void TolvaneLinkServer::onSubscriberConnect (rcall::Session& session, const std::string& topic)
{
    const auto link = LinkSession::of (session);
    logText ("TolvaneLinkServer::onSubscriberConnect: %p\n", link.address);
    // The event carries the subscriber's own session, not a registry key: a client can
    // authenticate only once its subscription stands.
    pushItem (link, topic, BroadcastReason::SubscriberConnected);
}

void TolvaneLinkServer::onSubscriberDisconnect (rcall::Session& session, const std::string&, const std::string& userData)
{
    logText ("TolvaneLinkServer::onSubscriberDisconnect: %p, %s\n", static_cast<void*> (&session), userData.c_str());
    // Runs with the publisher's managerMutex held and then takes clientsMutex. Code that holds
    // clientsMutex must therefore not set or unset the manager, or the two could deadlock.
    closeClientConnection (userData);
}

#include "TolvaneLinkServer.h"

#include "LinkLog.h"
#include "RemoteCall/Session.h"
#include "TolvaneLinkHelper.h"
#include "TolvaneLinkInterface.h"

using E = TolvaneLinkServiceErrorCode;

namespace {
const std::string& eventName (const TrackInfo& info)
{
    return TolvaneLinkHelper::isDaw (info.clientType) ? info.hostName : info.applicationName;
}
} // namespace

TolvaneLinkServer::~TolvaneLinkServer()
{
    setPubliher (nullptr);
}

void TolvaneLinkServer::setPubliher (Publisher* newPublisher)
{
    if (auto* old = dynamic_cast<SessionManagerClient*> (publisher.load()); old != nullptr && newPublisher == nullptr)
        old->setSessionManager (nullptr);
    publisher = newPublisher;
    if (auto* client = dynamic_cast<SessionManagerClient*> (newPublisher))
        client->setSessionManager (this);
}

void TolvaneLinkServer::pushItem (LinkSession session, const std::string& name, BroadcastReason reason,
                                  BroadcastSubreason subreason, std::int64_t value)
{
    if (auto* target = publisher.load())
        target->pushItem ({ session, name, { reason, subreason, value } });
}

void TolvaneLinkServer::pushItems (const std::vector<SubscriberInfo>& items)
{
    if (auto* target = publisher.load())
        target->pushItems (items);
}

E TolvaneLinkServer::authenticate (int version, ClientContext& context)
{
    if (version != TolvaneLinkService_Interface_Version || context.connectionId.empty())
        return E::VersionMismatch;
    // Only the identifier of a standing subscription names a client.
    auto* target = publisher.load();
    if (target == nullptr || ! target->isSubscriptionLive (context.connectionId))
        return E::VersionMismatch;
    context.signature = TolvaneLinkService_Interface_Signature;
    const auto session = LinkSession::current();
    clients.add (context.connectionId, session);
    logText ("TolvaneLinkServer::authenticate: %p -> %s\n", session.address, context.connectionId.c_str());
    return E::Success;
}

E TolvaneLinkServer::addTrackInfo (const ClientContext& context, TrackInfo& info)
{
    if (! TolvaneLinkHelper::isSignatureValid (context))
        return E::InvalidSignature;
    if (! TolvaneLinkHelper::isValidClientType (info.clientType) || info.hostName.empty() || info.trackName.empty()
        || ! TolvaneLinkHelper::isDaw (info.clientType))
        return E::InvalidParameter;
    const auto session = LinkSession::current();
    logText ("TolvaneLinkServer::addTrackInfo: %p -> %s\n", session.address, context.connectionId.c_str());
    if (info.uuid.empty())
        info.uuid = TolvaneLinkHelper::getUUID();

    const auto result = registry.add (session, info);
    if (result == E::Success)
    {
        pushItem (session, info.hostName, BroadcastReason::TrackAdded);
        logText ("TolvaneLinkServer::addTrackInfo: %s:%s:%s:%d is added.\n", info.hostName.c_str(), info.trackName.c_str(),
                 info.uuid.c_str(), info.offset);
        registry.printTrackInfos();
        return E::Success;
    }
    if (result == E::SessionAlreadyExist || result == E::TrackInfoAlreadyExist)
    {
        info.uuid.clear();
        logText ("TolvaneLinkServer::addTrackInfo: %s:%s:%s:%d is already existed.\n", info.hostName.c_str(),
                 info.trackName.c_str(), info.uuid.c_str(), info.offset);
    }
    return result;
}

E TolvaneLinkServer::updateTrackInfo (const ClientContext& context, const TrackInfo& info)
{
    if (! TolvaneLinkHelper::isSignatureValid (context))
        return E::InvalidSignature;
    if (! TolvaneLinkHelper::isValidTrackInfo (info))
        return E::InvalidParameter;
    const auto session = LinkSession::current();
    logText ("TolvaneLinkServer::updateTrackInfo: %p -> %s, %s, %s, %s\n", session.address, context.connectionId.c_str(),
             info.hostName.c_str(), info.trackName.c_str(), info.applicationName.c_str());
    const auto result = registry.update (session, info);
    if (result == E::Success)
        pushItem (session, eventName (info), BroadcastReason::TrackUpdated);
    registry.printTrackInfos();
    return result;
}

E TolvaneLinkServer::updateTrackInfos (const ClientContext& context, const std::vector<TrackInfo>& infos)
{
    if (! TolvaneLinkHelper::isSignatureValid (context))
        return E::InvalidSignature;
    const auto session = LinkSession::current();
    auto result = E::Success;
    std::vector<SubscriberInfo> items;
    for (const auto& info : infos)
    {
        if (! TolvaneLinkHelper::isValidTrackInfo (info))
        {
            result = E::InvalidParameter;
            continue;
        }
        logText ("TolvaneLinkServer::updateTrackInfos: %p -> %s, %s, %s, %s\n", session.address, context.connectionId.c_str(),
                 info.hostName.c_str(), info.trackName.c_str(), info.applicationName.c_str());
        const auto code = registry.update (session, info);
        if (code == E::Success)
            items.push_back ({ session, eventName (info), { BroadcastReason::TrackUpdated, BroadcastSubreason::None, 0 } });
        else
            result = code;
    }
    if (! items.empty())
    {
        pushItems (items);
        registry.printTrackInfos();
    }
    return result;
}

E TolvaneLinkServer::removeTrackInfo (const ClientContext& context, TrackInfo& info)
{
    if (! TolvaneLinkHelper::isSignatureValid (context))
        return E::InvalidSignature;
    if (! TolvaneLinkHelper::isValidTrackInfo (info) || ! TolvaneLinkHelper::isDaw (info.clientType))
        return E::InvalidParameter;
    const auto session = LinkSession::current();
    logText ("TolvaneLinkServer::removeTrackInfo: %p -> %s, %s, %s, %s\n", session.address, context.connectionId.c_str(),
             info.hostName.c_str(), info.trackName.c_str(), info.applicationName.c_str());
    const auto result = registry.remove (session, info);
    if (result != E::Success)
        return result;
    pushItem (session, info.hostName, BroadcastReason::TrackRemoved);
    registry.printTrackInfos();
    return E::Success;
}

E TolvaneLinkServer::getTrackInfos (const ClientContext& context, std::vector<TrackInfo>& infos)
{
    if (! TolvaneLinkHelper::isSignatureValid (context))
        return E::InvalidSignature;
    return registry.getTrackInfos (infos);
}

E TolvaneLinkServer::closeDAW (const ClientContext& context, TrackInfo& info)
{
    if (! TolvaneLinkHelper::isSignatureValid (context))
        return E::InvalidSignature;
    if (! TolvaneLinkHelper::isValidTrackInfo (info) || ! TolvaneLinkHelper::isDaw (info.clientType))
        return E::InvalidParameter;
    closeClientConnection (clients.getConnectionId (LinkSession::current()));
    return E::Success;
}

E TolvaneLinkServer::closeApplication (const ClientContext& context, TrackInfo& info)
{
    if (! TolvaneLinkHelper::isSignatureValid (context))
        return E::InvalidSignature;
    if (! TolvaneLinkHelper::isValidTrackInfo (info) || ! TolvaneLinkHelper::isApplication (info.clientType))
        return E::InvalidParameter;
    closeClientConnection (clients.getConnectionId (LinkSession::current()));
    return E::Success;
}

void TolvaneLinkServer::closeClientConnection (const std::string& connectionId)
{
    logText ("TolvaneLinkServer::closeClientConnection: %s\n", connectionId.c_str());
    const auto session = clients.getRcfSession (connectionId);
    if (! session)
        return;
    logText ("TolvaneLinkServer::closeClientConnection: %p -> %s\n", session.address, connectionId.c_str());
    clients.remove (connectionId);

    std::vector<TrackInfo> records;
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
    pushItem (link, topic, BroadcastReason::SubscriberConnected);
}

void TolvaneLinkServer::onSubscriberDisconnect (rcall::Session& session, const std::string&, const std::string& userData)
{
    logText ("TolvaneLinkServer::onSubscriberDisconnect: %p, %s\n", static_cast<void*> (&session), userData.c_str());
    closeClientConnection (userData);
}

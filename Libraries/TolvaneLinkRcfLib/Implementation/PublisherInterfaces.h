#pragma once
// The service's broadcast interfaces: how the link server hands items to the publisher and
// how the publisher reports subscribers to the link server.
#include "LinkSession.h"
#include "TolvaneLinkTypes.h"

#include <string>
#include <vector>

namespace rcall { class Session; }

// One broadcast item; only `info` reaches the subscribers.
struct SubscriberInfo
{
    LinkSession session;     // the connection that caused the broadcast
    std::string sourceName;  // host name, application name or topic
    CallbackInfo info;       // what is sent
};

// Receives broadcast items without waiting for them to be sent.
class Publisher
{
public:
    virtual ~Publisher() = default;
    // Queues one item.
    virtual void pushItem (const SubscriberInfo& item) = 0;
    // Queues several items in order, waking the sender once.
    virtual void pushItems (const std::vector<SubscriberInfo>& items) = 0;
    // True while a subscription with this publisher connection identifier stands.
    virtual bool isSubscriptionLive (const std::string& connectionId) = 0;
};

// Hears about subscribers joining and leaving.
class SessionManager
{
public:
    virtual ~SessionManager() = default;
    // A subscriber joined `topic`.
    virtual void onSubscriberConnect (rcall::Session& session, const std::string& topic) = 0;
    // A subscriber's connection ended; `userData` is its publisher connection identifier.
    virtual void onSubscriberDisconnect (rcall::Session& session, const std::string& topic, const std::string& userData) = 0;
};

// Something that reports subscribers to a SessionManager.
class SessionManagerClient
{
public:
    virtual ~SessionManagerClient() = default;
    // Sets the receiver of the reports (null: none).
    virtual void setSessionManager (SessionManager* manager) = 0;
};

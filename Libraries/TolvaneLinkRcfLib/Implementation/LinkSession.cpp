/*
 * Builds LinkSession values from the remote-call layer's sessions, keeping their id and address
 * without owning them.
 */
#include "LinkSession.h"

#include "RemoteCall/Session.h"

LinkSession LinkSession::current()
{
    const auto* session = rcall::findCurrentSession();
    return session != nullptr ? of (*session) : LinkSession {};
}

LinkSession LinkSession::of (const rcall::Session& session)
{
    return { session.getId(), &session };
}

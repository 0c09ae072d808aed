/*
 * Numbers sessions from one process-wide counter and keeps a per-thread pointer to the session
 * whose call is being dispatched. CurrentSessionScope sets that pointer and its destructor puts
 * the former one back, so scopes nest and must end in reverse order on the thread that opened
 * them.
 */
#include "RemoteCall/Session.h"

#include "RemoteCall/Exception.h"

#include <atomic>

namespace rcall {

namespace {
std::atomic<std::uint64_t> nextSessionId { 1 };
thread_local Session* currentSession = nullptr;
} // namespace

Session::Session() : id (nextSessionId.fetch_add (1)) {}

std::string Session::getResponseUserData() const
{
    std::lock_guard<std::mutex> lock (mutex);
    return userData;
}

void Session::setResponseUserData (const std::string& data)
{
    std::lock_guard<std::mutex> lock (mutex);
    userData = data;
}

Session& getCurrentSession()
{
    if (currentSession == nullptr)
        throw Exception ("no remote call is being dispatched on this thread");
    return *currentSession;
}

Session* findCurrentSession()
{
    return currentSession;
}

CurrentSessionScope::CurrentSessionScope (Session* session) : previous (currentSession)
{
    currentSession = session;
}

CurrentSessionScope::~CurrentSessionScope()
{
    currentSession = previous;
}

} // namespace rcall

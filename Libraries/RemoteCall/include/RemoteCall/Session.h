#pragma once
#include <cstdint>
#include <mutex>
#include <string>

namespace rcall {

// The server side of one connection, stable for the connection's life. Its id is unique for
// the process's life (addresses can be reused; ids are not).
class Session
{
public:
    // A session with a fresh id.
    Session();
    Session (const Session&) = delete;
    Session& operator= (const Session&) = delete;

    // Unique 64-bit id of this session.
    std::uint64_t getId() const { return id; }
    // User data of the session (for a subscription: its publisher connection identifier).
    std::string getResponseUserData() const;
    // Replaces the user data.
    void setResponseUserData (const std::string& data);

private:
    const std::uint64_t id;
    mutable std::mutex mutex;
    std::string userData;
};

// The session of the call being dispatched on this thread; raises rcall::Exception outside a call.
Session& getCurrentSession();
// The session of the call being dispatched on this thread, or null.
Session* findCurrentSession();

// Sets the current session of this thread for the scope of a dispatch.
class CurrentSessionScope
{
public:
    // Makes `session` current.
    explicit CurrentSessionScope (Session* session);
    // Restores the previous one.
    ~CurrentSessionScope();
    CurrentSessionScope (const CurrentSessionScope&) = delete;
    CurrentSessionScope& operator= (const CurrentSessionScope&) = delete;

private:
    Session* previous;
};

} // namespace rcall

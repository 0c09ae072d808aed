#pragma once
// The named recursive mutex of one session. Boost.Interprocess keeps it in a small shared-memory
// object: a word saying whether the object has been made into a mutex yet, then a
// process-shared pthread mutex. Boost's own open-or-create trusts whatever the name holds and
// waits without limit for an object that never becomes a mutex, and its mutex is not robust: a
// holder that died keeps it for ever. Opening it here therefore checks the object first, waits
// for it only within a bound, and replaces a dead holder's object with exactly one winner, so
// that every instance goes on under the same mutex.
#include "CheckedSharedObject.h"

#include <boost/interprocess/sync/named_recursive_mutex.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace tolvane::link {

class SessionMutex
{
public:
    enum class Result { Ready, Refused, Failed };

    // Size of the object Boost makes for the mutex, and the value its first word holds once the
    // object has been made into a mutex: Boost 1.74's private layout (a test pins both).
    static const std::size_t kObjectSize;
    static constexpr std::uint32_t kMadeWord = 2;
    static constexpr std::uint32_t kFailedWord = 3;   // Boost gave up making it

    SessionMutex() = default;
    ~SessionMutex() = default;
    SessionMutex (const SessionMutex&) = delete;
    SessionMutex& operator= (const SessionMutex&) = delete;

    // Opens the mutex `name`, free and usable: creates it when the name is absent; uses an object
    // of ours once it is a whole mutex that can be locked within `waitMs`. An object that is not
    // made within `waitMs`, or whose holder keeps it that long, is replaced by one instance only.
    // Refused: the object is not ours (the reason goes to `error`); nothing of it was used.
    Result open (const std::string& name, int waitMs, std::string& error);
    // After another instance replaced this object: opens what the name holds now, without
    // waiting, if it is a whole mutex of ours. False (and nothing open) otherwise.
    bool reopen();
    // Drops the mutex; the name stays.
    void close() noexcept;

    // The mutex, null when none is open.
    boost::interprocess::named_recursive_mutex* get() const noexcept { return m_mutex.get(); }
    // Identity of the open object.
    const SharedObjectId& id() const noexcept { return m_id; }
    // True when the name still holds this object.
    bool isNamed() const;

private:
    enum class Step { Done, Again, Held, Refused, Failed };

    Step create (std::string& error);
    // Opens what the name holds; Again (nothing open) when the name no longer holds `checked`.
    Step openChecked (const SharedObjectId& checked, std::unique_ptr<boost::interprocess::named_recursive_mutex>& out,
                      std::string& error);
    Step openMade (const SharedObjectId& checked, int waitMs, std::string& error);
    Step replace (const CheckedSharedObject& dead, int waitMs, std::string& error);
    static bool waitUntilMade (int fd, int waitMs);

    std::string m_name;
    std::unique_ptr<boost::interprocess::named_recursive_mutex> m_mutex;
    SharedObjectId m_id;
};

} // namespace tolvane::link

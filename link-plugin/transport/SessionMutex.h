#pragma once
// The named recursive mutex of one session. Boost.Interprocess keeps it in a small shared-memory
// object: a word saying whether the object has been made into a mutex yet, then a
// process-shared pthread mutex. Boost's own open trusts whatever the name holds and waits
// without limit for an object that never becomes a mutex, and its mutex is not robust: a holder
// that died keeps it for ever. Opening it here therefore judges the object through a descriptor,
// then uses exactly that object through its own mapping (the name is never handed to Boost
// again: it may hold another object by then), waits for it only within a bound, and replaces a
// dead holder's object with exactly one winner, so that every instance goes on under the same
// mutex. Only creation goes through Boost (create-only, which never waits).
#include "CheckedSharedObject.h"

#include <boost/interprocess/sync/interprocess_recursive_mutex.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace tolvane::link {

class SessionMutex
{
public:
    using Clock = std::chrono::steady_clock;
    enum class Result { Ready, Refused, Failed };

    // Size of the object Boost makes for the mutex, where the mutex lies in it, and the values
    // its first word holds once the object has been made into a mutex or Boost gave up making
    // it: Boost 1.74's private layout (a test pins all of them).
    static const std::size_t kObjectSize;
    static const std::size_t kMutexOffset;
    static constexpr std::uint32_t kMadeWord = 2;
    static constexpr std::uint32_t kFailedWord = 3;

    SessionMutex() = default;
    ~SessionMutex() { close(); }
    SessionMutex (const SessionMutex&) = delete;
    SessionMutex& operator= (const SessionMutex&) = delete;

    // Opens the mutex `name`, free and usable: creates it when the name is absent; uses an object
    // of ours once it is a whole mutex that can be locked within `waitMs`. An object that is not
    // made within `waitMs`, or whose holder keeps it that long, is replaced by one instance only.
    // No wait goes past `deadline`. Refused: the object is not ours (the reason goes to `error`);
    // nothing of it was used.
    Result open (const std::string& name, int waitMs, Clock::time_point deadline, std::string& error);
    // After another instance replaced this object: opens what the name holds now, without
    // waiting, if it is a whole mutex of ours. False (and nothing open) otherwise.
    bool reopen();
    // Drops the mutex; the name stays.
    void close() noexcept;

    // Locks the open mutex, waiting until `until` at most (false, with the reason in `error`,
    // when it stays held). A lock that came after the name was given to another whole mutex of
    // ours moves to that one, as often as the name moves until `until` (false past it, the
    // mutex then the one the name held last, unlocked), so that nobody goes on under an object
    // the name no longer holds; when the name holds nothing usable the lock stays where it is
    // (see isNamed()).
    bool lock (Clock::time_point until, std::string& error);
    void unlock() noexcept;

    // The mutex, null when none is open.
    boost::interprocess::interprocess_recursive_mutex* get() const noexcept { return m_mutex; }
    // Identity of the open object.
    const SharedObjectId& id() const noexcept { return m_id; }
    // True when the name still holds this object (or cannot be looked at just now).
    bool isNamed() const;

private:
    enum class Step { Done, Again, Held, Refused, Failed };

    Step create (std::string& error);
    Step openMade (const CheckedSharedObject& object, int waitMs, Clock::time_point deadline, std::string& error);
    Step replace (const CheckedSharedObject& dead, int waitMs, Clock::time_point deadline, std::string& error);
    // Maps a judged object through its descriptor and takes it as this mutex when it is made.
    bool adopt (const CheckedSharedObject& object);
    // adopt() for what the name holds now, without waiting.
    bool adoptNamed();
    void swap (SessionMutex& other) noexcept;
    static bool waitUntilMade (int fd, Clock::time_point until);

    std::string m_name;
    void* m_mapping = nullptr;   // kObjectSize bytes of the object
    boost::interprocess::interprocess_recursive_mutex* m_mutex = nullptr;
    SharedObjectId m_id;
};

} // namespace tolvane::link

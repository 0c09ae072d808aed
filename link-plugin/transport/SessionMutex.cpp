#include "SessionMutex.h"
#include "LinkTestHooks.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/interprocess/detail/managed_open_or_create_impl.hpp>
#include <boost/interprocess/exceptions.hpp>
#include <boost/interprocess/permissions.hpp>
#include <boost/interprocess/shared_memory_object.hpp>
#include <boost/interprocess/sync/named_recursive_mutex.hpp>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace bip = boost::interprocess;

namespace tolvane::link {

namespace {

using Clock = SessionMutex::Clock;
// How Boost keeps a named mutex: its open-or-create wrapper over a shared-memory object.
using BoostMutexObject = bip::ipcdetail::managed_open_or_create_impl<bip::shared_memory_object, 0, true, false>;

std::string millisecondsText (int ms) { return std::to_string (ms) + " ms"; }

// The end of a wait of `waitMs` that starts now, never past `deadline`.
Clock::time_point waitEnd (int waitMs, Clock::time_point deadline)
{
    return std::min (Clock::now() + std::chrono::milliseconds (waitMs), deadline);
}

// Boost's timed lock takes a wall-clock time.
bool lockUntil (bip::interprocess_recursive_mutex& mutex, Clock::time_point until)
{
    const auto left = std::chrono::duration_cast<std::chrono::microseconds> (until - Clock::now()).count();
    const auto abs = boost::posix_time::microsec_clock::universal_time() + boost::posix_time::microseconds (std::max<long long> (left, 0));
    return mutex.timed_lock (abs);
}

} // namespace

const std::size_t SessionMutex::kMutexOffset = BoostMutexObject::ManagedOpenOrCreateUserOffset;
const std::size_t SessionMutex::kObjectSize = BoostMutexObject::ManagedOpenOrCreateUserOffset
                                              + sizeof (bip::interprocess_recursive_mutex);

SessionMutex::Result SessionMutex::open (const std::string& name, int waitMs, Clock::time_point deadline, std::string& error)
{
    close();
    m_name = name;
    // Each pass meets the name as it is now: another instance may make or replace the object
    // meanwhile, which sends this one round again to judge the new object.
    for (int pass = 0; pass < 4; ++pass)
    {
        CheckedSharedObject object (name);
        Step step = Step::Again;
        switch (object.state())
        {
            case CheckedSharedObject::State::Refused:
                error = object.reason();
                return Result::Refused;
            case CheckedSharedObject::State::Absent:
                step = create (error);
                break;
            case CheckedSharedObject::State::Ours:
                step = Step::Held;
                if (waitUntilMade (object.descriptor(), waitEnd (waitMs, deadline)))
                {
#ifdef TOLVANE_LINK_TEST_HOOKS
                    testhooks::run (testhooks::afterMutexJudged);
#endif
                    step = openMade (object, waitMs, deadline, error);
                }
                if (step == Step::Held)
                    step = replace (object, waitMs, deadline, error);
                break;
        }
        if (step == Step::Done)
            return Result::Ready;
        if (step == Step::Refused)
            return Result::Refused;
        if (step == Step::Failed)
            return Result::Failed;
    }
    error = "mutex " + name + " kept changing while it was opened";
    return Result::Failed;
}

SessionMutex::Step SessionMutex::create (std::string& error)
{
    // Create-only: an object someone else put under the name first is never taken over, and
    // Boost never waits here.
    try
    {
        bip::permissions ownerOnly;
        ownerOnly.set_permissions (0600);
        bip::named_recursive_mutex made (bip::create_only, m_name.c_str(), ownerOnly);
    }
    catch (const bip::interprocess_exception& e)
    {
        if (e.get_error_code() == bip::already_exists_error)
            return Step::Again;
        error = e.what();
        return Step::Failed;
    }
    catch (const std::exception& e)
    {
        error = e.what();
        return Step::Failed;
    }

    // Boost gives no descriptor of it: judge what the name holds, and use that object.
    CheckedSharedObject object (m_name);
    if (object.state() == CheckedSharedObject::State::Refused)
    {
        error = object.reason();
        return Step::Refused;
    }
    return object.state() == CheckedSharedObject::State::Ours && adopt (object) ? Step::Done : Step::Again;
}

SessionMutex::Step SessionMutex::openMade (const CheckedSharedObject& object, int waitMs, Clock::time_point deadline,
                                           std::string& error)
{
    if (! adopt (object))
        return Step::Again;

    // Liveness: a holder that does not let go within the bound is stopped or dead.
    bool live = false;
    try
    {
        live = lockUntil (*m_mutex, waitEnd (waitMs, deadline));
        if (live)
            m_mutex->unlock();
        else
            error = "mutex " + m_name + " held for more than " + millisecondsText (waitMs);
    }
    catch (const std::exception& e)
    {
        error = e.what();
    }
    if (! live)
    {
        close();
        return Step::Held;
    }
    // Free only after the name was given to another object: judge that one.
    if (! isNamed())
    {
        close();
        return Step::Again;
    }
    return Step::Done;
}

SessionMutex::Step SessionMutex::replace (const CheckedSharedObject& dead, int waitMs, Clock::time_point deadline,
                                          std::string& error)
{
    // Everyone who gave up on this object takes the lock on the object itself, one at a time:
    // other users cannot open it to plant or hold the lock, and the lock lives as long as any
    // descriptor of the object, removed name or not.
    const int fd = dead.descriptor();
    const auto until = waitEnd (waitMs, deadline);
    while (::flock (fd, LOCK_EX | LOCK_NB) != 0)
    {
        if (errno != EWOULDBLOCK && errno != EINTR)
        {
            error = "cannot lock mutex " + m_name + " to replace it: " + std::strerror (errno);
            return Step::Failed;
        }
        if (Clock::now() >= until)
        {
            error = "another instance kept replacing mutex " + m_name + " for more than " + millisecondsText (waitMs);
            return Step::Failed;
        }
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }

    // Only the first one finds the name still holding the dead object; the others go on to the
    // object it made.
    Step step = Step::Again;
    if (CheckedSharedObject::idOfName (m_name).sameObject (dead.id()))
    {
        bip::shared_memory_object::remove (m_name.c_str());
        step = create (error);
    }
    ::flock (fd, LOCK_UN);
    return step;
}

bool SessionMutex::adopt (const CheckedSharedObject& object)
{
    close();
    const int fd = object.descriptor();
    struct stat st {};
    if (fd < 0 || ::fstat (fd, &st) != 0 || static_cast<std::size_t> (st.st_size) < kObjectSize)
        return false;
    void* mapping = ::mmap (nullptr, kObjectSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (mapping == MAP_FAILED)
        return false;
    // The made word, read through the very mapping the mutex is used through.
    if (__atomic_load_n (static_cast<const std::uint32_t*> (mapping), __ATOMIC_ACQUIRE) != kMadeWord)
    {
        ::munmap (mapping, kObjectSize);
        return false;
    }
    m_mapping = mapping;
    m_mutex = reinterpret_cast<bip::interprocess_recursive_mutex*> (static_cast<char*> (mapping) + kMutexOffset);
    m_id = object.id();
    return true;
}

bool SessionMutex::adoptNamed()
{
    CheckedSharedObject object (m_name);
    if (object.state() != CheckedSharedObject::State::Ours || ! waitUntilMade (object.descriptor(), Clock::now()))
        return false;
#ifdef TOLVANE_LINK_TEST_HOOKS
    testhooks::run (testhooks::afterMutexJudged);
#endif
    return adopt (object);
}

bool SessionMutex::waitUntilMade (int fd, Clock::time_point until)
{
    for (;;)
    {
        struct stat st {};
        if (::fstat (fd, &st) != 0 || st.st_size == 1)   // a size of 1 is Boost's mark of a failed make
            return false;
        std::uint32_t word = 0;
        if (static_cast<std::size_t> (st.st_size) >= kObjectSize
            && ::pread (fd, &word, sizeof word, 0) == static_cast<ssize_t> (sizeof word))
        {
            if (word == kMadeWord)
                return true;
            if (word == kFailedWord)
                return false;
        }
        if (Clock::now() >= until)
            return false;
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
}

bool SessionMutex::reopen()
{
    close();
    return adoptNamed();
}

bool SessionMutex::lock (Clock::time_point until, std::string& error)
{
    if (m_mutex == nullptr)
        return false;
    for (;;)
    {
        bool locked = false;
        try
        {
            locked = lockUntil (*m_mutex, until);
            if (! locked)
                error = "mutex " + m_name + " still held";
        }
        catch (const std::exception& e)
        {
            error = e.what();
        }
        if (! locked)
            return false;
        // The lock may have come only after another instance gave the name to a new mutex (it
        // gave up on this one): two sections, one under each object, would run side by side.
        // The name is followed as often as it moves, within the wait.
        if (isNamed())
            return true;
        SessionMutex named;
        named.m_name = m_name;
        if (! named.adoptNamed())
            return true;   // nothing usable under the name: this one is still the best there is
        unlock();
        swap (named);
        if (Clock::now() >= until)
        {
            error = "mutex " + m_name + " kept moving to new objects";
            return false;
        }
    }
}

void SessionMutex::unlock() noexcept
{
    if (m_mutex == nullptr)
        return;
    try { m_mutex->unlock(); } catch (...) {}
}

void SessionMutex::close() noexcept
{
    if (m_mapping != nullptr)
        ::munmap (m_mapping, kObjectSize);
    m_mapping = nullptr;
    m_mutex = nullptr;
    m_id = {};
}

void SessionMutex::swap (SessionMutex& other) noexcept
{
    std::swap (m_name, other.m_name);
    std::swap (m_mapping, other.m_mapping);
    std::swap (m_mutex, other.m_mutex);
    std::swap (m_id, other.m_id);
}

bool SessionMutex::isNamed() const
{
    return CheckedSharedObject::stillNames (m_name, m_id);
}

} // namespace tolvane::link

#include "SessionMutex.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/interprocess/detail/managed_open_or_create_impl.hpp>
#include <boost/interprocess/exceptions.hpp>
#include <boost/interprocess/permissions.hpp>
#include <boost/interprocess/shared_memory_object.hpp>
#include <boost/interprocess/sync/interprocess_recursive_mutex.hpp>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace bip = boost::interprocess;

namespace tolvane::link {

namespace {

using Clock = std::chrono::steady_clock;
// How Boost keeps a named mutex: its open-or-create wrapper over a shared-memory object.
using BoostMutexObject = bip::ipcdetail::managed_open_or_create_impl<bip::shared_memory_object, 0, true, false>;

std::string millisecondsText (int ms) { return std::to_string (ms) + " ms"; }

enum class Made { Yes, Again, Failed };

// Runs one of Boost's named-mutex constructors into `out`. `again` is the error after which the
// caller judges the name once more (made or removed by someone else meanwhile).
template <typename Make>
Made makeMutex (Make&& make, bip::error_code_t again, std::unique_ptr<bip::named_recursive_mutex>& out, std::string& error)
{
    try
    {
        out = make();
        return Made::Yes;
    }
    catch (const bip::interprocess_exception& e)
    {
        if (e.get_error_code() == again)
            return Made::Again;
        error = e.what();
    }
    catch (const std::exception& e)
    {
        error = e.what();
    }
    return Made::Failed;
}

} // namespace

const std::size_t SessionMutex::kObjectSize = BoostMutexObject::ManagedOpenOrCreateUserOffset
                                              + sizeof (bip::interprocess_recursive_mutex);

SessionMutex::Result SessionMutex::open (const std::string& name, int waitMs, std::string& error)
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
                // Boost is never given an object that is not (yet) a whole mutex: it would wait
                // for it without limit.
                step = waitUntilMade (object.descriptor(), waitMs) ? openMade (object.id(), waitMs, error) : Step::Held;
                if (step == Step::Held)
                    step = replace (object, waitMs, error);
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
    // Create-only: an object someone else put under the name first is never taken over.
    std::unique_ptr<bip::named_recursive_mutex> made;
    const auto outcome = makeMutex ([this] {
        bip::permissions ownerOnly;
        ownerOnly.set_permissions (0600);
        return std::make_unique<bip::named_recursive_mutex> (bip::create_only, m_name.c_str(), ownerOnly);
    }, bip::already_exists_error, made, error);
    if (outcome != Made::Yes)
        return outcome == Made::Again ? Step::Again : Step::Failed;

    // Boost gives no descriptor of it: judge what the name holds.
    const auto id = CheckedSharedObject::idOfName (m_name);
    if (! id.valid)
        return Step::Again;
    if (const auto why = CheckedSharedObject::judge (id); ! why.empty())
    {
        error = m_name + " " + why;
        return Step::Refused;
    }
    m_mutex = std::move (made);
    m_id = id;
    return Step::Done;
}

SessionMutex::Step SessionMutex::openChecked (const SharedObjectId& checked, std::unique_ptr<bip::named_recursive_mutex>& out,
                                              std::string& error)
{
    const auto outcome = makeMutex ([this] { return std::make_unique<bip::named_recursive_mutex> (bip::open_only, m_name.c_str()); },
                                    bip::not_found_error, out, error);
    if (outcome != Made::Yes)
        return outcome == Made::Again ? Step::Again : Step::Failed;
    // The name must still hold the object that was checked.
    if (! CheckedSharedObject::idOfName (m_name).sameObject (checked))
    {
        out.reset();
        return Step::Again;
    }
    return Step::Done;
}

SessionMutex::Step SessionMutex::openMade (const SharedObjectId& checked, int waitMs, std::string& error)
{
    std::unique_ptr<bip::named_recursive_mutex> opened;
    if (const auto step = openChecked (checked, opened, error); step != Step::Done)
        return step;

    // Liveness: a holder that does not let go within the bound is stopped or dead.
    bool live = false;
    try
    {
        const auto deadline = boost::posix_time::microsec_clock::universal_time() + boost::posix_time::milliseconds (waitMs);
        live = opened->timed_lock (deadline);
        if (live)
            opened->unlock();
        else
            error = "mutex " + m_name + " held for more than " + millisecondsText (waitMs);
    }
    catch (const std::exception& e)
    {
        error = e.what();
    }
    if (! live)
        return Step::Held;
    m_mutex = std::move (opened);
    m_id = checked;
    return Step::Done;
}

SessionMutex::Step SessionMutex::replace (const CheckedSharedObject& dead, int waitMs, std::string& error)
{
    // Everyone who gave up on this object takes the lock on the object itself, one at a time:
    // other users cannot open it to plant or hold the lock, and the lock lives as long as any
    // descriptor of the object, removed name or not.
    const int fd = dead.descriptor();
    const auto deadline = Clock::now() + std::chrono::milliseconds (waitMs);
    while (::flock (fd, LOCK_EX | LOCK_NB) != 0)
    {
        if (errno != EWOULDBLOCK && errno != EINTR)
        {
            error = "cannot lock mutex " + m_name + " to replace it: " + std::strerror (errno);
            return Step::Failed;
        }
        if (Clock::now() >= deadline)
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

bool SessionMutex::waitUntilMade (int fd, int waitMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds (waitMs);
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
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
}

bool SessionMutex::reopen()
{
    close();
    CheckedSharedObject object (m_name);
    if (object.state() != CheckedSharedObject::State::Ours || ! waitUntilMade (object.descriptor(), 0))
        return false;
    std::unique_ptr<bip::named_recursive_mutex> opened;
    std::string ignored;
    if (openChecked (object.id(), opened, ignored) != Step::Done)
        return false;
    m_mutex = std::move (opened);
    m_id = object.id();
    return true;
}

void SessionMutex::close() noexcept
{
    m_mutex.reset();
    m_id = {};
}

bool SessionMutex::isNamed() const
{
    return CheckedSharedObject::idOfName (m_name).sameObject (m_id);
}

} // namespace tolvane::link

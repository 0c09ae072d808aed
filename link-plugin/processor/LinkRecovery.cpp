#include "processor/LinkRecovery.h"

#include "TolvaneLinkInterface.h"
#include "TolvaneLinkServicePathProvider.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <dlfcn.h>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// While instances wait between attempts, the request socket is looked at this often.
constexpr std::chrono::milliseconds socketLookEvery { 1000 };

} // namespace

// The worker's reference to a link library: mapped from the first attempt that needs it until
// the worker has stopped.
class LinkRecoveryWorker::Library
{
public:
    explicit Library (const std::string& path) : library (dlopen (path.c_str(), RTLD_NOW))
    {
        if (library == nullptr)
            return;
        initialize = reinterpret_cast<decltype (initialize)> (dlsym (library, "TolvaneLinkAPI_Initialize"));
        uninitialize = reinterpret_cast<decltype (uninitialize)> (dlsym (library, "TolvaneLinkAPI_Uninitialize"));
    }
    ~Library()
    {
        if (library != nullptr)
            dlclose (library);
    }
    Library (const Library&) = delete;
    Library& operator= (const Library&) = delete;

    bool usable() const noexcept { return initialize != nullptr && uninitialize != nullptr; }

    // Closes a handle that nobody took (its result says nothing to anyone).
    void dispose (TolvaneLinkAPIHandle handle) const noexcept
    {
        TrackInfo_t none {};
        close (handle, none);
    }
    // Closes a handle with the record of its instance (its result says nothing to anyone).
    void close (TolvaneLinkAPIHandle handle, TrackInfo_t record) const noexcept
    {
        if (handle != nullptr && uninitialize != nullptr)
            uninitialize (&handle, &record);
    }

    decltype (&TolvaneLinkAPI_Initialize) initialize = nullptr;

private:
    void* library;
    decltype (&TolvaneLinkAPI_Uninitialize) uninitialize = nullptr;
};

struct LinkRecovery::State
{
    State (TolvaneLinkAPICallback e, void* d, std::function<void()> f, Timing t)
        : events (e), eventsData (d), finished (std::move (f)), timing (t)
    {
    }

    // Called with `lock` held, while open.
    void tell() noexcept
    {
        try
        {
            if (finished)
                finished();
        }
        catch (...)
        {
            // Out of memory: the next refresh of the instance finds the result all the same.
        }
    }

    // Called with `lock` held.
    bool waitsBetweenAttempts() const noexcept
    {
        return open && ! attempting && ready == nullptr && outageSince.has_value();
    }

    std::mutex lock;
    std::condition_variable attemptEnded;
    bool open = true;
    const TolvaneLinkAPICallback events;
    void* const eventsData;
    const std::function<void()> finished;
    const Timing timing;

    bool attempting = false;
    TolvaneLinkAPIHandle ready = nullptr;
    LinkRecoveryWorker::Library* readyLibrary = nullptr;   // closes `ready` when nobody takes it

    std::optional<Clock::time_point> outageSince;
    Clock::time_point nextAttemptAt {};
    std::chrono::milliseconds delay {};
    std::uint64_t generation = 0;
};

struct LinkRecoveryWorker::Impl
{
    mutable std::mutex lock;
    std::condition_variable wake;
    std::deque<std::function<void()>> jobs;
    bool stopping = false;
    bool joinAtUnload = false;   // the module's shared worker
    std::thread thread;
    std::vector<std::weak_ptr<LinkRecovery::State>> watched;
    std::atomic<std::uint64_t> generation { 0 };

    // Only the posting threads and stop() touch these: the worker thread never opens or closes one.
    std::mutex librariesLock;
    std::map<std::string, std::unique_ptr<Library>> libraries;

    // The request socket (named on a posting thread) and what was last seen there.
    std::string socketPath;
    std::optional<LinkServerSocket::Identity> lastSeen;
};

//==============================================================================
std::string LinkServerSocket::path()
{
    const auto folder = TolvaneLinkServicePathProvider::extractPath (TolvaneLinkServicePathProvider::getChosenFolder(), "/T/");
    if (folder.empty())
        return {};
    return folder + TolvaneLinkServer_Name;
}

std::optional<LinkServerSocket::Identity> LinkServerSocket::look (const std::string& socketPath)
{
    const auto slash = socketPath.find_last_of ('/');
    if (socketPath.empty() || slash == std::string::npos || slash == 0)
        return std::nullopt;
    // lstat only: nothing is opened (a FIFO would block) and no link is followed.
    struct stat folder {};
    if (::lstat (socketPath.substr (0, slash).c_str(), &folder) != 0 || ! S_ISDIR (folder.st_mode) || folder.st_uid != ::geteuid())
        return std::nullopt;
    struct stat info {};
    if (::lstat (socketPath.c_str(), &info) != 0 || ! S_ISSOCK (info.st_mode) || info.st_uid != ::geteuid())
        return std::nullopt;
    Identity identity;
    identity.device = static_cast<unsigned long long> (info.st_dev);
    identity.inode = static_cast<unsigned long long> (info.st_ino);
    identity.changedSeconds = static_cast<long long> (info.st_ctim.tv_sec);
    identity.changedNanoseconds = static_cast<long long> (info.st_ctim.tv_nsec);
    return identity;
}

//==============================================================================
LinkRecovery::LinkRecovery (TolvaneLinkAPICallback events, void* eventsData, std::function<void()> finished,
                            Timing timing, std::shared_ptr<LinkRecoveryWorker> w)
    : state (std::make_shared<State> (events, eventsData, std::move (finished), timing)),
      worker (w != nullptr ? std::move (w) : LinkRecoveryWorker::shared())
{
    state->generation = worker->serviceGeneration();
    worker->watch (state);
}

LinkRecovery::~LinkRecovery()
{
    close();
}

void LinkRecovery::close()
{
    TolvaneLinkAPIHandle unwanted = nullptr;
    LinkRecoveryWorker::Library* library = nullptr;
    {
        const std::lock_guard<std::mutex> guard (state->lock);
        state->open = false;
        unwanted = std::exchange (state->ready, nullptr);
        library = std::exchange (state->readyLibrary, nullptr);
    }
    // Closing a handle that reached its service makes remote calls: never on the caller's thread.
    // Its events reach the state until it is closed, so the state stays until then.
    if (unwanted != nullptr && library != nullptr)
        worker->post ([library, unwanted, keep = state] { library->dispose (unwanted); });
}

bool LinkRecovery::closeHandle (TolvaneLinkAPIHandle handle, const std::string& libraryPath, const TrackInfo_t& record,
                                std::chrono::milliseconds wait)
{
    auto* library = worker->library (libraryPath);
    if (library == nullptr || ! library->usable())
        return false;
    struct Done
    {
        std::mutex lock;
        std::condition_variable closed;
        bool done = false;
    };
    auto done = std::make_shared<Done>();
    // Its events reach the state (closed: dropped) until it is closed, so the state stays until then.
    if (! worker->post ([library, handle, record, done, keep = state] {
            library->close (handle, record);
            const std::lock_guard<std::mutex> guard (done->lock);
            done->done = true;
            done->closed.notify_all();
        }))
        return false;
    std::unique_lock<std::mutex> guard (done->lock);
    done->closed.wait_for (guard, wait, [&] { return done->done; });
    return true;
}

bool LinkRecovery::waitForAttempt (std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> guard (state->lock);
    return state->attemptEnded.wait_for (guard, timeout, [this] { return ! state->attempting; });
}

bool LinkRecovery::attemptIfDue (const std::string& libraryPath, const ServiceStart& start)
{
    const auto now = Clock::now();
    {
        const std::lock_guard<std::mutex> guard (state->lock);
        if (! state->open || state->attempting || state->ready != nullptr)
            return false;
        // A service appeared since this outage began: it starts afresh.
        if (const auto generation = worker->serviceGeneration(); generation != state->generation)
        {
            state->generation = generation;
            state->outageSince.reset();
        }
        if (! state->outageSince.has_value())
        {
            state->outageSince = now;
            state->nextAttemptAt = now;
            state->delay = state->timing.retry;
        }
        if (now < state->nextAttemptAt)
            return false;
        state->attempting = true;
    }

    auto* library = worker->library (libraryPath);
    if (library == nullptr || ! library->usable())
    {
        const std::lock_guard<std::mutex> guard (state->lock);
        state->attempting = false;
        state->nextAttemptAt = now + state->delay;
        state->attemptEnded.notify_all();
        return false;
    }

    // The worker outlives every job it runs, and keeps the library mapped until it has stopped:
    // the job names both without keeping either alive (nothing it drops unloads a library).
    const bool posted = worker->post ([shared = state, library, start, owner = worker.get()] {
        const auto end = [&shared] {
            shared->attempting = false;
            shared->attemptEnded.notify_all();
        };
        {
            // Its instance went away while the attempt waited for its turn, or the module ends.
            const std::lock_guard<std::mutex> guard (shared->lock);
            if (! shared->open || owner->isStopping())
            {
                end();
                return;
            }
        }
        owner->noteSocketBeforeAttempt();
        TolvaneLinkAPIHandle handle = nullptr;
        // The library calls the relay once on this thread before it returns, later on its own.
        const int result = library->initialize (&handle, &LinkRecovery::relayEvent, shared.get());

        if (result == 0 && handle != nullptr)
        {
            bool wanted = false;
            {
                const std::lock_guard<std::mutex> guard (shared->lock);
                end();
                if (shared->open)
                {
                    wanted = true;
                    shared->ready = handle;
                    shared->readyLibrary = library;
                    shared->tell();
                }
            }
            if (! wanted)
                library->dispose (handle);
            owner->noteServiceAppeared();
            return;
        }

        std::chrono::milliseconds startEvery {};
        {
            const std::lock_guard<std::mutex> guard (shared->lock);
            const auto now = Clock::now();
            // Young outages are tried once a second; an older one waits twice as long each time.
            if (shared->outageSince.has_value() && now - *shared->outageSince >= shared->timing.backOffAfter)
                shared->delay = std::min (shared->delay * 2, shared->timing.longest);
            shared->nextAttemptAt = now + shared->delay;
            startEvery = shared->delay;
        }
        const bool started = start.helper != nullptr && ! start.path.empty()
                          && start.helper->startUnlessRunning (start.name, { start.path }, start.grace, startEvery);
        if (started)
        {
            std::printf ("LinkRecovery -> started %s\n", start.path.c_str());
            std::fflush (stdout);
        }
        const std::lock_guard<std::mutex> guard (shared->lock);
        // A service that was just started answers within its grace: tried again then, not after
        // a whole back-off.
        if (started)
            shared->nextAttemptAt = std::min (shared->nextAttemptAt, Clock::now() + start.grace);
        end();
        if (shared->open)
            shared->tell();
    });
    if (! posted)
    {
        // The module ends: no attempt any more.
        const std::lock_guard<std::mutex> guard (state->lock);
        state->attempting = false;
        state->attemptEnded.notify_all();
    }
    return posted;
}

TolvaneLinkAPIHandle LinkRecovery::takeHandle()
{
    const std::lock_guard<std::mutex> guard (state->lock);
    state->readyLibrary = nullptr;
    return std::exchange (state->ready, nullptr);
}

void LinkRecovery::serviceAnswered()
{
    const std::lock_guard<std::mutex> guard (state->lock);
    state->outageSince.reset();
}

void LinkRecovery::serviceAppeared()
{
    serviceAnswered();
    worker->noteServiceAppeared();
}

std::optional<std::chrono::milliseconds> LinkRecovery::untilNextAttempt() const
{
    const std::lock_guard<std::mutex> guard (state->lock);
    if (state->attempting || state->ready != nullptr)
        return std::nullopt;
    if (! state->outageSince.has_value() || worker->serviceGeneration() != state->generation)
        return std::chrono::milliseconds (0);
    const auto left = std::chrono::ceil<std::chrono::milliseconds> (state->nextAttemptAt - Clock::now());
    return std::max (left, std::chrono::milliseconds (0));
}

bool LinkRecovery::isAttempting() const
{
    const std::lock_guard<std::mutex> guard (state->lock);
    return state->attempting;
}

void LinkRecovery::relayEvent (void* userData, std::int32_t reason, std::int32_t subreason, std::int64_t value) noexcept
{
    auto* state = static_cast<State*> (userData);
    if (state == nullptr)
        return;
    // Held while the event is passed on, so that close() returns only once none is on its way.
    const std::lock_guard<std::mutex> guard (state->lock);
    if (state->open && state->events != nullptr)
        state->events (state->eventsData, reason, subreason, value);
}

//==============================================================================
// Statics go in the reverse order of their making, at exit and when the module is unloaded. The
// worker itself was made with the first instance, before the link library's own statics, and
// would be stopped after them: an attempt in flight would then run in a library half torn down.
// So a static made once the library is loaded stops it first. The library makes statics of its
// own in its first Initialize too: a second one, made on the worker after that call returned,
// stops the worker before those go as well.
struct LinkRecoveryWorker::StopAtUnload
{
    ~StopAtUnload() { LinkRecoveryWorker::shared()->stop(); }
};

std::shared_ptr<LinkRecoveryWorker> LinkRecoveryWorker::shared()
{
    static const auto worker = [] {
        auto made = std::make_shared<LinkRecoveryWorker>();
        made->impl->joinAtUnload = true;
        return made;
    }();
    return worker;
}

LinkRecoveryWorker::LinkRecoveryWorker() : impl (std::make_unique<Impl>()) {}

LinkRecoveryWorker::~LinkRecoveryWorker()
{
    stop();
}

LinkRecoveryWorker::Library* LinkRecoveryWorker::library (const std::string& path)
{
    {
        const std::lock_guard<std::mutex> guard (impl->librariesLock);
        if (const auto it = impl->libraries.find (path); it != impl->libraries.end())
            return it->second.get();
    }
    // Opened without the lock held: the loader may wait, nobody else should wait on it.
    auto opened = std::make_unique<Library> (path);
    Library* result = nullptr;
    if (isStopping())
        return nullptr;
    {
        const std::lock_guard<std::mutex> guard (impl->librariesLock);
        auto& slot = impl->libraries[path];
        if (slot == nullptr)
            slot = std::move (opened);
        result = slot.get();
    }
    // The request socket is named here, on the posting thread, where the environment is read.
    const auto socketPath = LinkServerSocket::path();
    {
        const std::lock_guard<std::mutex> guard (impl->lock);
        impl->socketPath = socketPath;
    }
    return result;   // `opened`, when another thread was first, is closed here, on this thread
}

bool LinkRecoveryWorker::isStopping() const
{
    const std::lock_guard<std::mutex> guard (impl->lock);
    return impl->stopping;
}

void LinkRecoveryWorker::stop()
{
    {
        const std::lock_guard<std::mutex> guard (impl->lock);
        impl->stopping = true;
    }
    impl->wake.notify_all();
    if (impl->thread.joinable() && impl->thread.get_id() != std::this_thread::get_id())
        impl->thread.join();
    if (impl->thread.joinable())
        return;   // stopped from a job: the worker's owner ends it

    // Handles that attempts made and no instance took keep library threads that call back into
    // this module: closed before the library and the module go.
    std::vector<std::shared_ptr<LinkRecovery::State>> states;
    {
        const std::lock_guard<std::mutex> guard (impl->lock);
        for (const auto& w : impl->watched)
            if (auto s = w.lock())
                states.push_back (std::move (s));
    }
    for (const auto& s : states)
    {
        TolvaneLinkAPIHandle unwanted = nullptr;
        Library* library = nullptr;
        {
            const std::lock_guard<std::mutex> guard (s->lock);
            unwanted = std::exchange (s->ready, nullptr);
            library = std::exchange (s->readyLibrary, nullptr);
        }
        if (unwanted != nullptr && library != nullptr)
            library->dispose (unwanted);
    }

    // Given back on this thread: inside a host's unload the loader's lock is this thread's own.
    std::map<std::string, std::unique_ptr<Library>> libraries;
    {
        const std::lock_guard<std::mutex> guard (impl->librariesLock);
        libraries.swap (impl->libraries);
    }
}

bool LinkRecoveryWorker::post (std::function<void()> job)
{
    bool started = false;
    {
        const std::lock_guard<std::mutex> guard (impl->lock);
        if (impl->stopping)
            return false;
        impl->jobs.push_back (std::move (job));
        if (! impl->thread.joinable())
        {
            impl->thread = std::thread ([this] { run(); });
            started = true;
        }
    }
    impl->wake.notify_one();
    if (started && impl->joinAtUnload)
    {
        // The first job comes after the library was loaded (see StopAtUnload).
        static StopAtUnload stopAtUnload;
        (void) stopAtUnload;
    }
    return true;
}

void LinkRecoveryWorker::run()
{
    bool looking = false;
    auto nextLook = Clock::now();
    for (;;)
    {
        std::function<void()> job;
        {
            std::unique_lock<std::mutex> guard (impl->lock);
            const auto ready = [&] { return impl->stopping || ! impl->jobs.empty(); };
            if (looking)
                impl->wake.wait_until (guard, nextLook, ready);
            else
                impl->wake.wait (guard, ready);
            if (! impl->jobs.empty())
            {
                job = std::move (impl->jobs.front());
                impl->jobs.pop_front();
            }
            else if (impl->stopping)
            {
                return;
            }
        }
        if (job)
        {
            try
            {
                job();
            }
            catch (...)
            {
                // An attempt that failed this way is an attempt that failed; the next one is due later.
            }
            job = nullptr;
            if (impl->joinAtUnload)
            {
                // Made here, after the library's first call returned (see StopAtUnload).
                static StopAtUnload stopAfterFirstCall;
                (void) stopAfterFirstCall;
            }
            if (! looking)
                nextLook = Clock::now() + socketLookEvery;
            looking = true;
            continue;
        }
        if (Clock::now() < nextLook)
            continue;
        looking = lookForService();
        nextLook = Clock::now() + socketLookEvery;
    }
}

void LinkRecoveryWorker::noteSocketBeforeAttempt()
{
    std::string path;
    {
        const std::lock_guard<std::mutex> guard (impl->lock);
        path = impl->socketPath;
    }
    const auto seen = LinkServerSocket::look (path);
    const std::lock_guard<std::mutex> guard (impl->lock);
    impl->lastSeen = seen;
}

bool LinkRecoveryWorker::lookForService()
{
    std::vector<std::shared_ptr<LinkRecovery::State>> states;
    std::string path;
    {
        const std::lock_guard<std::mutex> guard (impl->lock);
        path = impl->socketPath;
        for (const auto& w : impl->watched)
            if (auto s = w.lock())
                states.push_back (std::move (s));
    }
    std::vector<std::shared_ptr<LinkRecovery::State>> waiting;
    for (auto& s : states)
    {
        const std::lock_guard<std::mutex> guard (s->lock);
        if (s->waitsBetweenAttempts())
            waiting.push_back (s);
    }
    if (waiting.empty())
        return false;

    const auto seen = LinkServerSocket::look (path);
    bool appeared = false;
    {
        const std::lock_guard<std::mutex> guard (impl->lock);
        appeared = seen.has_value() && seen != impl->lastSeen;
        impl->lastSeen = seen;
    }
    if (appeared)
    {
        // One attempt each, at once; the back-off stays as it is unless that attempt makes a handle.
        const auto now = Clock::now();
        for (const auto& s : waiting)
        {
            const std::lock_guard<std::mutex> guard (s->lock);
            if (! s->waitsBetweenAttempts())
                continue;
            s->nextAttemptAt = std::min (s->nextAttemptAt, now);
            s->tell();
        }
    }
    return true;
}

std::uint64_t LinkRecoveryWorker::serviceGeneration() const
{
    return impl->generation.load();
}

void LinkRecoveryWorker::noteServiceAppeared()
{
    ++impl->generation;
    std::vector<std::shared_ptr<LinkRecovery::State>> waiting;
    {
        const std::lock_guard<std::mutex> guard (impl->lock);
        auto& watched = impl->watched;
        watched.erase (std::remove_if (watched.begin(), watched.end(), [] (const auto& w) { return w.expired(); }), watched.end());
        for (const auto& w : watched)
            if (auto s = w.lock())
                waiting.push_back (std::move (s));
    }
    for (const auto& s : waiting)
    {
        const std::lock_guard<std::mutex> guard (s->lock);
        if (s->waitsBetweenAttempts())
            s->tell();
    }
}

void LinkRecoveryWorker::watch (const std::shared_ptr<LinkRecovery::State>& state)
{
    const std::lock_guard<std::mutex> guard (impl->lock);
    auto& watched = impl->watched;
    watched.erase (std::remove_if (watched.begin(), watched.end(), [] (const auto& w) { return w.expired(); }), watched.end());
    watched.push_back (state);
}

#include "processor/LinkRecovery.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <dlfcn.h>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// A reference of an attempt's own to the link library: the library stays mapped until the
// attempt is done with it, whatever its instance does meanwhile.
class LibraryReference
{
public:
    explicit LibraryReference (const std::string& path) : library (dlopen (path.c_str(), RTLD_NOW))
    {
        if (library == nullptr)
            return;
        initialize = reinterpret_cast<decltype (initialize)> (dlsym (library, "TolvaneLinkAPI_Initialize"));
        uninitialize = reinterpret_cast<decltype (uninitialize)> (dlsym (library, "TolvaneLinkAPI_Uninitialize"));
    }
    ~LibraryReference()
    {
        if (library != nullptr)
            dlclose (library);
    }
    LibraryReference (const LibraryReference&) = delete;
    LibraryReference& operator= (const LibraryReference&) = delete;

    bool usable() const noexcept { return initialize != nullptr && uninitialize != nullptr; }

    // Closes a handle that nobody took (its result says nothing to anyone).
    void dispose (TolvaneLinkAPIHandle handle) const noexcept
    {
        TrackInfo_t none {};
        if (handle != nullptr && uninitialize != nullptr)
            uninitialize (&handle, &none);
    }

    decltype (&TolvaneLinkAPI_Initialize) initialize = nullptr;

private:
    void* library;
    decltype (&TolvaneLinkAPI_Uninitialize) uninitialize = nullptr;
};

} // namespace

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

    std::mutex lock;
    bool open = true;
    const TolvaneLinkAPICallback events;
    void* const eventsData;
    const std::function<void()> finished;
    const Timing timing;

    bool attempting = false;
    TolvaneLinkAPIHandle ready = nullptr;
    std::shared_ptr<LibraryReference> readyLibrary;   // closes `ready` when nobody takes it

    std::optional<Clock::time_point> outageSince;
    Clock::time_point nextAttemptAt {};
    std::chrono::milliseconds delay {};
    std::uint64_t generation = 0;
};

struct LinkRecoveryWorker::Impl
{
    std::mutex lock;
    std::condition_variable wake;
    std::deque<std::function<void()>> jobs;
    bool stopping = false;
    bool joinAtUnload = false;   // the module's shared worker
    std::thread thread;
    std::vector<std::weak_ptr<LinkRecovery::State>> watched;
    std::atomic<std::uint64_t> generation { 0 };
};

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
    std::shared_ptr<LibraryReference> library;
    {
        const std::lock_guard<std::mutex> guard (state->lock);
        state->open = false;
        unwanted = std::exchange (state->ready, nullptr);
        library = std::move (state->readyLibrary);
    }
    // Closing a handle that reached its service makes remote calls: never on the caller's thread.
    // Its events reach the state until it is closed, so the state stays until then.
    if (unwanted != nullptr && library != nullptr)
        worker->post ([library, unwanted, keep = state] { library->dispose (unwanted); });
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

    auto library = std::make_shared<LibraryReference> (libraryPath);
    if (! library->usable())
    {
        const std::lock_guard<std::mutex> guard (state->lock);
        state->attempting = false;
        state->nextAttemptAt = now + state->delay;
        return false;
    }

    // The worker outlives every job it runs, so the job names it without keeping it alive.
    worker->post ([shared = state, library, start, owner = worker.get()] {
        {
            // Its instance went away while the attempt waited for its turn.
            const std::lock_guard<std::mutex> guard (shared->lock);
            if (! shared->open)
            {
                shared->attempting = false;
                return;
            }
        }
        TolvaneLinkAPIHandle handle = nullptr;
        // The library calls the relay once on this thread before it returns, later on its own.
        const int result = library->initialize (&handle, &LinkRecovery::relayEvent, shared.get());

        if (result == 0 && handle != nullptr)
        {
            bool wanted = false;
            {
                const std::lock_guard<std::mutex> guard (shared->lock);
                shared->attempting = false;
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
            shared->attempting = false;
            const auto end = Clock::now();
            // Young outages are tried once a second; an older one waits twice as long each time.
            if (shared->outageSince.has_value() && end - *shared->outageSince >= shared->timing.backOffAfter)
                shared->delay = std::min (shared->delay * 2, shared->timing.longest);
            shared->nextAttemptAt = end + shared->delay;
            startEvery = shared->delay;
            if (shared->open)
                shared->tell();
        }
        if (start.helper != nullptr && ! start.path.empty()
            && start.helper->startUnlessRunning (start.name, { start.path }, start.grace, startEvery))
        {
            std::printf ("LinkRecovery -> started %s\n", start.path.c_str());
            std::fflush (stdout);
        }
    });
    return true;
}

TolvaneLinkAPIHandle LinkRecovery::takeHandle()
{
    const std::lock_guard<std::mutex> guard (state->lock);
    state->readyLibrary.reset();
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

void LinkRecoveryWorker::stop()
{
    // The jobs still queued run first: handles waiting to be closed are closed, and attempts
    // whose instances are gone end at once.
    {
        const std::lock_guard<std::mutex> guard (impl->lock);
        impl->stopping = true;
    }
    impl->wake.notify_all();
    if (impl->thread.joinable() && impl->thread.get_id() != std::this_thread::get_id())
        impl->thread.join();
}

void LinkRecoveryWorker::post (std::function<void()> job)
{
    bool started = false;
    {
        const std::lock_guard<std::mutex> guard (impl->lock);
        if (impl->stopping)
            return;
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
        // Statics go in the reverse order of their making, at exit and when the module is
        // unloaded. The worker itself was made with the first instance, before the link library's
        // own statics, and would be stopped after them: an attempt in flight would then run in a
        // library half torn down. Its first job comes after the library's first Initialize, so
        // a static made here stops the worker while the library is still whole.
        struct StopAtUnload
        {
            ~StopAtUnload() { LinkRecoveryWorker::shared()->stop(); }
        };
        static StopAtUnload stopAtUnload;
        (void) stopAtUnload;
    }
}

void LinkRecoveryWorker::run()
{
    for (;;)
    {
        std::function<void()> job;
        {
            std::unique_lock<std::mutex> guard (impl->lock);
            impl->wake.wait (guard, [&] { return impl->stopping || ! impl->jobs.empty(); });
            if (impl->jobs.empty())
                return;
            job = std::move (impl->jobs.front());
            impl->jobs.pop_front();
        }
        try
        {
            job();
        }
        catch (...)
        {
            // An attempt that failed this way is an attempt that failed; the next one is due later.
        }
    }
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
        if (s->open && ! s->attempting && s->ready == nullptr && s->outageSince.has_value())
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

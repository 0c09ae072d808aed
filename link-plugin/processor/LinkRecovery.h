#pragma once
// Making a new link library handle after the service went away, without holding up the plug-in.
// Initialize subscribes and authenticates with time-outs of seconds, so it never runs on the
// message thread: each attempt runs on the module's one recovery worker, which serialises the
// attempts of every instance, builds a handle of its own and hands it over; the instance swaps it
// in on its message thread. Attempts come once a second while an outage is young, then further
// apart (doubling up to a limit), and at once again when a service appears (an attempt of any
// instance of the module made a handle: the back-off starts afresh). A failed attempt starts the
// service unless it runs, spaced the same way; the next attempt then comes within the start's
// grace. While instances wait between attempts the worker looks once a second at the service's
// request socket: a new one brings one attempt forward (the back-off stays unless it makes a handle).
//
// Lifetime: an attempt holds its own reference to the state it reports to, so an instance may be
// destroyed while its attempt waits in Initialize; the destructor does not wait, and a handle
// that nobody wants any more is closed on the worker. The worker holds one reference to each
// library it was given for its whole life, taken on the posting thread and given back only by
// the thread that stopped it: the worker thread itself never loads or unloads a library, so a
// host that unloads the module (the loader's lock held) while an attempt runs never deadlocks.
#include "processor/LinkProcessHelper.h"

#include <TolvaneLinkAPI.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class LinkRecoveryWorker;

// What is at the service's request socket, seen without opening it.
struct LinkServerSocket
{
    struct Identity
    {
        unsigned long long device = 0, inode = 0;
        long long changedSeconds = 0, changedNanoseconds = 0;
        bool operator== (const Identity& other) const noexcept
        {
            return device == other.device && inode == other.inode && changedSeconds == other.changedSeconds
                && changedNanoseconds == other.changedNanoseconds;
        }
        bool operator!= (const Identity& other) const noexcept { return ! (*this == other); }
    };

    // The request socket's path in the socket folder the link library uses now (empty when it
    // cannot be named).
    static std::string path();
    // A socket of this user at `socketPath` in a folder of this user; none for anything else. The
    // path is never opened nor followed through a link, so a FIFO or a link that someone placed
    // there neither blocks nor misleads the look.
    static std::optional<Identity> look (const std::string& socketPath);
};

// How often a lost handle is tried again.
struct LinkRecoveryTiming
{
    std::chrono::milliseconds retry { 1000 };         // between attempts while the outage is young
    std::chrono::milliseconds backOffAfter { 4000 };  // an outage this old waits twice as long each time
    std::chrono::milliseconds longest { 30000 };      // the longest wait between attempts
};

class LinkRecovery
{
public:
    using Timing = LinkRecoveryTiming;

    // The service that a failed attempt starts unless it runs (no helper or no path: none).
    struct ServiceStart
    {
        std::shared_ptr<LinkProcessHelper> helper;
        std::string name;
        std::string path;
        std::chrono::milliseconds grace { 3000 };         // no second start while one may be coming up
    };

    // Events of the handles this makes go to `events` with `eventsData` (until close()); `finished`
    // is called on the worker when an attempt ended (until close()), and when another instance's
    // attempt found a service.
    LinkRecovery (TolvaneLinkAPICallback events, void* eventsData, std::function<void()> finished,
                  Timing timing = {}, std::shared_ptr<LinkRecoveryWorker> worker = {});
    // Closes (see close()).
    ~LinkRecovery();
    LinkRecovery (const LinkRecovery&) = delete;
    LinkRecovery& operator= (const LinkRecovery&) = delete;

    // From here on nothing is called back; a handle made later, or made and not taken, is closed
    // on the worker. Does not wait for a running attempt.
    void close();
    // Closes `handle` (made by the library at `libraryPath`) with `record` on the worker, and
    // waits at most `wait` for that. False, taking nothing, when the worker takes no more jobs.
    bool closeHandle (TolvaneLinkAPIHandle handle, const std::string& libraryPath, const TrackInfo_t& record,
                      std::chrono::milliseconds wait);
    // Waits at most `timeout` for the attempt that runs to end. True when none runs any more.
    bool waitForAttempt (std::chrono::milliseconds timeout);

    // While this instance's handle is lost (one caller at a time): starts an attempt with the
    // library at `libraryPath` when one is due (the first attempt of an outage is due at once).
    // True when started.
    bool attemptIfDue (const std::string& libraryPath, const ServiceStart& start);
    // The handle a finished attempt made, or null; the caller owns it from here on.
    TolvaneLinkAPIHandle takeHandle();
    // This instance's handle answers: the next outage starts afresh.
    void serviceAnswered();
    // A service answered this instance outside an attempt (its first bind): every instance of the
    // module that waits between attempts tries at once.
    void serviceAppeared();
    // How long until an attempt is due; none while one runs (its end calls `finished`).
    std::optional<std::chrono::milliseconds> untilNextAttempt() const;
    // True while an attempt of this instance runs.
    bool isAttempting() const;

    // The callback given to the library for the handles this makes (user data: the shared state).
    static void relayEvent (void* userData, std::int32_t reason, std::int32_t subreason, std::int64_t value) noexcept;

    struct State;

private:
    std::shared_ptr<State> state;
    std::shared_ptr<LinkRecoveryWorker> worker;
};

// The module's recovery worker: one thread, started on first use, that runs the attempts of
// every instance one after another.
class LinkRecoveryWorker
{
public:
    // The one every instance of this module uses (a static of the module).
    static std::shared_ptr<LinkRecoveryWorker> shared();

    LinkRecoveryWorker();
    // Stops (see stop()).
    ~LinkRecoveryWorker();
    LinkRecoveryWorker (const LinkRecoveryWorker&) = delete;
    LinkRecoveryWorker& operator= (const LinkRecoveryWorker&) = delete;

    // Runs `job` after the ones posted before it. Never throws `job`'s exceptions out of the
    // thread. False, dropping it, once the worker stops.
    bool post (std::function<void()> job);
    // Counts the services that appeared: it changes whenever an attempt made a handle.
    std::uint64_t serviceGeneration() const;
    // A service appeared: counts it and tells every instance that waits between attempts.
    void noteServiceAppeared();

private:
    friend class LinkRecovery;
    class Library;
    struct StopAtUnload;
    // The worker's own reference to the library at `path`, opened on the caller's thread the
    // first time (null when it cannot be opened). Never given back before stop().
    Library* library (const std::string& path);
    // Attempts still queued end without calling the library; the job that runs and the handles
    // queued to be closed finish; then the thread is joined, handles made and not taken are
    // closed, and the libraries are given back, all on the caller's thread. Later posts are dropped.
    void stop();
    bool isStopping() const;
    void watch (const std::shared_ptr<LinkRecovery::State>& state);
    // Notes what is at the request socket before an attempt calls the library.
    void noteSocketBeforeAttempt();
    // Looks at the request socket while instances wait; a new one brings their attempts forward.
    // True while some instance waits (the next look is due).
    bool lookForService();
    void run();

    struct Impl;
    std::unique_ptr<Impl> impl;
};

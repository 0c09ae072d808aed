#pragma once
// Making a new link library handle after the service went away, without holding up the plug-in.
// Initialize subscribes and authenticates with time-outs of seconds, so it never runs on the
// message thread: each attempt runs on the module's one recovery worker, which serialises the
// attempts of every instance, builds a handle of its own and hands it over; the instance swaps it
// in on its message thread. Attempts come once a second while an outage is young, then further
// apart (doubling up to a limit), and at once again when a service appears (an attempt of any
// instance of the module made a handle). A failed attempt starts the service unless it runs,
// spaced the same way.
//
// Lifetime: an attempt holds its own reference to the library and to the state it reports to,
// so an instance may be destroyed while its attempt waits in Initialize; the destructor does not
// wait, and a handle that nobody wants any more is closed on the worker.
#include "processor/LinkProcessHelper.h"

#include <TolvaneLinkAPI.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class LinkRecoveryWorker;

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

    // While this instance's handle is lost (one caller at a time): starts an attempt with the
    // library at `libraryPath` (which the caller holds loaded) when one is due. True when started.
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
    // Runs the jobs still queued (those of instances that are gone end at once) and joins the thread.
    ~LinkRecoveryWorker();
    LinkRecoveryWorker (const LinkRecoveryWorker&) = delete;
    LinkRecoveryWorker& operator= (const LinkRecoveryWorker&) = delete;

    // Runs `job` after the ones posted before it. Never throws `job`'s exceptions out of the thread.
    void post (std::function<void()> job);
    // Counts the services that appeared: it changes whenever an attempt made a handle.
    std::uint64_t serviceGeneration() const;
    // A service appeared: counts it and tells every instance that waits between attempts.
    void noteServiceAppeared();

private:
    friend class LinkRecovery;
    // Runs the jobs still queued and joins the thread; later posts are dropped.
    void stop();
    void watch (const std::shared_ptr<LinkRecovery::State>& state);
    void run();

    struct Impl;
    std::unique_ptr<Impl> impl;
};

// New link handles made on the recovery worker, against the stand-in library: handed over to the
// caller, backed off in a long outage and tried at once when a service appears, and closed on
// the worker when nobody wants them any more.
#include "processor/LinkRecovery.h"

#include "FakeLinkControl.h"
#include "testkit/ScopedEnvironment.h"
#include "testkit/TempDir.h"
#include "testkit/Wait.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string libraryPath = std::string (FAKE_LINK_DIR_FULL) + "/libTolvaneLinkAPI.so";

struct Heard
{
    std::atomic<int> events { 0 };
    std::atomic<int> finished { 0 };
    static void event (void* self, int32_t, int32_t, int64_t) { ++static_cast<Heard*> (self)->events; }
};

struct CountingHelper : LinkProcessHelper
{
    std::atomic<int> looks { 0 }, starts { 0 };
    bool isProcessRunning (const std::string&) override { ++looks; return false; }
    bool startProcess (const std::vector<std::string>&) override { ++starts; return true; }
    void sleepSeconds (int) override {}
};

class LinkRecoveryAttempts : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_NE (control.handle, nullptr); }
    void TearDown() override { control.reset(); }

    std::unique_ptr<LinkRecovery> make (Heard& heard, LinkRecovery::Timing timing = {})
    {
        return std::make_unique<LinkRecovery> (&Heard::event, &heard, [&heard] { ++heard.finished; }, timing, worker);
    }

    // Closes a handle that the test took over.
    void close (TolvaneLinkAPIHandle handle)
    {
        const auto uninitialize = reinterpret_cast<decltype (&TolvaneLinkAPI_Uninitialize)> (dlsym (control.handle, "TolvaneLinkAPI_Uninitialize"));
        TrackInfo_t none {};
        uninitialize (&handle, &none);
    }

    FakeLinkControl control { FAKE_LINK_DIR_FULL };   // also keeps the library loaded, as an instance does
    std::shared_ptr<LinkRecoveryWorker> worker = std::make_shared<LinkRecoveryWorker>();
};

TEST_F (LinkRecoveryAttempts, AHandleIsMadeOnTheWorkerAndHandedOver)
{
    Heard heard;
    auto recovery = make (heard);
    EXPECT_EQ (recovery->untilNextAttempt(), 0ms);
    EXPECT_EQ (recovery->takeHandle(), nullptr);

    // The caller does not wait for Initialize: its attempt is still going when the call returns.
    control.setInitializeDelayMs (1000);
    ASSERT_TRUE (recovery->attemptIfDue (libraryPath, {}));
    EXPECT_EQ (heard.finished.load(), 0);
    EXPECT_TRUE (recovery->isAttempting());
    EXPECT_EQ (recovery->untilNextAttempt(), std::nullopt);
    EXPECT_FALSE (recovery->attemptIfDue (libraryPath, {}));   // one at a time

    ASSERT_TRUE (testkit::waitUntil ([&] { return heard.finished.load() == 1; }, 30s));
    EXPECT_EQ (heard.events.load(), 1);   // the library's first event, passed on
    EXPECT_EQ (control.openHandles(), 1);
    auto* handle = recovery->takeHandle();
    ASSERT_NE (handle, nullptr);
    EXPECT_EQ (recovery->takeHandle(), nullptr);

    // Later events of that handle reach the instance too.
    control.broadcast (3);
    EXPECT_EQ (heard.events.load(), 2);
    close (handle);
    EXPECT_EQ (control.openHandles(), 0);
}

TEST_F (LinkRecoveryAttempts, ALongOutageBacksOffAndAServiceThatAppearsEndsTheWait)
{
    // The rules are judged by what cannot come early on a loaded machine: an attempt is never
    // made before its wait is over, and the wait left, read after an attempt, is never more than
    // the wait set. How late a busy machine makes anything does not count.
    Heard heard;
    const LinkRecovery::Timing timing { 20ms, 150ms, 160ms };
    auto recovery = make (heard, timing);
    auto helper = std::make_shared<CountingHelper>();
    // A start brings the next attempt within its grace; a grace as long as the longest wait
    // leaves the back-off alone, which is what this test judges.
    const LinkRecovery::ServiceStart start { helper, "TolvaneLinkService", "/maker/TolvaneLinkService", timing.longest };
    control.setInitializeResult (-4);

    // Each attempt as soon as it is due: when it was asked for (before), made (after), when it
    // had ended, and the wait then left.
    struct Attempt
    {
        Clock::time_point before, after, ended;
        std::chrono::milliseconds left;
    };
    std::vector<Attempt> attempts;
    // Until the waits have surely reached the longest and one more attempt was made after it.
    const auto surelyLongest = [&] {
        int doubled = 0;
        for (std::size_t i = 1; i < attempts.size(); ++i)
            doubled += attempts[i - 1].before - attempts.front().after >= timing.backOffAfter;
        return doubled >= 4;
    };
    const auto deadline = Clock::now() + 20s;
    while (! surelyLongest() && Clock::now() < deadline)
    {
        const auto before = Clock::now();
        if (! recovery->attemptIfDue (libraryPath, start))
        {
            std::this_thread::sleep_for (1ms);
            continue;
        }
        Attempt attempt { before, Clock::now(), {}, {} };
        ASSERT_TRUE (testkit::waitUntil ([&] { return ! recovery->isAttempting(); }, 10s));
        attempt.ended = Clock::now();
        attempt.left = recovery->untilNextAttempt().value_or (-1ms);
        attempts.push_back (attempt);
    }
    ASSERT_TRUE (surelyLongest()) << attempts.size() << " attempts in 20 s";

    // The wait after attempt i is at least twice the one before it once the outage is surely
    // older than `backOffAfter` at its end (up to the longest), else at least the last one.
    const auto outageBegan = attempts.front().after;   // the outage began no later
    std::chrono::milliseconds atLeast = timing.retry;
    for (std::size_t i = 0; i + 1 < attempts.size(); ++i)
    {
        const auto& a = attempts[i];
        if (a.before - outageBegan >= timing.backOffAfter)
            atLeast = std::min (atLeast * 2, timing.longest);
        const auto gap = std::chrono::duration_cast<std::chrono::milliseconds> (attempts[i + 1].after - a.before);
        EXPECT_GE (gap.count(), atLeast.count()) << "ms after attempt " << i;
        // Read after the attempt ended: never more than the wait set, which never exceeds the
        // longest, nor the retry while the outage was surely young at that reading.
        EXPECT_LE (a.left.count(), timing.longest.count()) << "ms left after attempt " << i;
        if (a.ended - attempts.front().before < timing.backOffAfter)   // the outage began no earlier
        {
            EXPECT_LE (a.left.count(), timing.retry.count()) << "ms left after attempt " << i << ", while the outage was young";
        }
    }
    EXPECT_EQ (heard.finished.load(), static_cast<int> (attempts.size()));
    EXPECT_EQ (heard.events.load(), 0);
    // Failed attempts start the service, looking at most once a second (the longest wait here is
    // shorter than that).
    EXPECT_GE (helper->starts.load(), 1);
    const auto ran = attempts.back().ended - attempts.front().before;
    EXPECT_LE (helper->looks.load(), 1 + std::chrono::duration_cast<std::chrono::seconds> (ran).count());
    EXPECT_EQ (helper->starts.load(), helper->looks.load());

    // An outage whose wait is a minute: it hears that another instance found a service, and
    // tries at once.
    Heard waitingHeard;
    auto waiting = make (waitingHeard, { 60s, 0ms, 60s });
    ASSERT_TRUE (waiting->attemptIfDue (libraryPath, {}));
    ASSERT_TRUE (testkit::waitUntil ([&] { return waitingHeard.finished.load() == 1; }, 10s));
    ASSERT_TRUE (testkit::waitUntil ([&] { return ! waiting->isAttempting(); }, 10s));
    ASSERT_GT (waiting->untilNextAttempt().value_or (0ms).count(), 30000);
    EXPECT_FALSE (waiting->attemptIfDue (libraryPath, {}));
    control.setInitializeResult (0);
    Heard otherHeard;
    auto other = make (otherHeard);
    ASSERT_TRUE (other->attemptIfDue (libraryPath, {}));
    ASSERT_TRUE (testkit::waitUntil ([&] { return waitingHeard.finished.load() > 1; }, 10s));
    EXPECT_EQ (waiting->untilNextAttempt(), 0ms);
    EXPECT_TRUE (waiting->attemptIfDue (libraryPath, {}));
    ASSERT_TRUE (testkit::waitUntil ([&] { return ! waiting->isAttempting(); }, 10s));
    close (waiting->takeHandle());
    close (other->takeHandle());
    ASSERT_TRUE (testkit::waitUntil ([&] { return ! recovery->isAttempting(); }, 10s));
    EXPECT_EQ (control.openHandles(), 0);
}

TEST_F (LinkRecoveryAttempts, AnOwnerGoneWhileItsAttemptWaitsInInitializeLeavesNoHandleAndHearsNothing)
{
    struct Case { const char* name; bool destroy; };
    for (const auto& c : { Case { "closed", false }, Case { "destroyed", true } })
    {
        SCOPED_TRACE (c.name);
        const int before = control.initializeCalls();
        auto heard = std::make_unique<Heard>();
        auto recovery = make (*heard);
        control.setInitializeDelayMs (300);
        ASSERT_TRUE (recovery->attemptIfDue (libraryPath, {}));
        ASSERT_TRUE (testkit::waitUntil ([&] { return control.initializeCalls() > before; }, 2s));

        const auto start = Clock::now();
        if (c.destroy)
        {
            recovery.reset();
            heard.reset();   // what the events would have reached is gone too
        }
        else
        {
            recovery->close();
        }
        EXPECT_LT (Clock::now() - start, 100ms);   // nobody waits for the attempt

        // It ends with a handle that nobody wants: closed on the worker, nothing heard.
        ASSERT_TRUE (testkit::waitUntil ([&] { return control.openHandles() == 0 && control.initializeCalls() > before; }, 3s));
        std::this_thread::sleep_for (400ms);
        EXPECT_EQ (control.openHandles(), 0);
        if (heard != nullptr)
        {
            EXPECT_EQ (heard->events.load(), 0);
            EXPECT_EQ (heard->finished.load(), 0);
            EXPECT_EQ (recovery->takeHandle(), nullptr);
        }
        control.setInitializeDelayMs (0);
    }
}

TEST_F (LinkRecoveryAttempts, AHandleMadeButNotTakenIsClosedOnTheWorker)
{
    Heard heard;
    auto recovery = make (heard);
    ASSERT_TRUE (recovery->attemptIfDue (libraryPath, {}));
    ASSERT_TRUE (testkit::waitUntil ([&] { return heard.finished.load() == 1; }, 3s));
    EXPECT_EQ (control.openHandles(), 1);
    recovery.reset();
    EXPECT_TRUE (testkit::waitUntil ([&] { return control.openHandles() == 0; }, 3s));
}

// A helper whose start makes the stand-in's Initialize answer, as a service that came up would.
struct StartingHelper : CountingHelper
{
    std::function<void()> onStart;
    bool startProcess (const std::vector<std::string>& argv) override
    {
        CountingHelper::startProcess (argv);
        if (onStart)
            onStart();
        return true;
    }
};

// Polls `recovery` as an instance's refresh does until an attempt starts; how long that took.
std::optional<std::chrono::milliseconds> untilAttemptStarts (LinkRecovery& recovery, const LinkRecovery::ServiceStart& start,
                                                             std::chrono::milliseconds timeout)
{
    const auto begin = Clock::now();
    while (Clock::now() - begin < timeout)
    {
        if (recovery.attemptIfDue (libraryPath, start))
            return std::chrono::duration_cast<std::chrono::milliseconds> (Clock::now() - begin);
        std::this_thread::sleep_for (5ms);
    }
    return std::nullopt;
}

TEST_F (LinkRecoveryAttempts, AnAttemptThatStartedTheServiceIsFollowedWithinTheStartsGrace)
{
    Heard heard;
    // Every wait between attempts is the longest, well above the start's grace.
    const LinkRecovery::Timing timing { 10s, 0ms, 10s };
    auto recovery = make (heard, timing);
    auto helper = std::make_shared<StartingHelper>();
    helper->onStart = [this] { control.setInitializeResult (0); };
    const LinkRecovery::ServiceStart start { helper, "TolvaneLinkService", "/maker/TolvaneLinkService", 300ms };
    control.setInitializeResult (-4);

    ASSERT_TRUE (recovery->attemptIfDue (libraryPath, start));
    ASSERT_TRUE (testkit::waitUntil ([&] { return helper->starts.load() == 1 && ! recovery->isAttempting(); }, 5s));
    const auto waited = untilAttemptStarts (*recovery, start, 15s);
    ASSERT_TRUE (waited.has_value());
    EXPECT_LT (waited->count(), 1300) << "the next attempt came " << waited->count() << " ms after the start";
    ASSERT_TRUE (testkit::waitUntil ([&] { return ! recovery->isAttempting(); }, 5s));
    auto* handle = recovery->takeHandle();
    ASSERT_NE (handle, nullptr);
    close (handle);
}

// A listening socket at `path`, as a service's request server.
struct ListeningSocket
{
    explicit ListeningSocket (const std::string& path) : fd (socket (AF_UNIX, SOCK_STREAM, 0))
    {
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        std::snprintf (address.sun_path, sizeof (address.sun_path), "%s", path.c_str());
        listening = fd >= 0 && bind (fd, reinterpret_cast<sockaddr*> (&address), sizeof (address)) == 0 && listen (fd, 4) == 0;
    }
    ~ListeningSocket()
    {
        if (fd >= 0)
            ::close (fd);
    }
    int fd;
    bool listening = false;
};

TEST_F (LinkRecoveryAttempts, AServiceThatAppearsIsSeenByAnInstanceOfAnotherModuleWithinSeconds)
{
    testkit::TempDir dir ("link-look");
    const auto sockets = dir.file ("sockets");
    ASSERT_EQ (mkdir (sockets.c_str(), 0700), 0);
    const testkit::ScopedEnvironment socketFolder ("TOLVANE_LINK_SOCKET_DIR", sockets);

    // An instance on a worker of its own (another module), at its longest wait.
    Heard heard;
    const LinkRecovery::Timing timing { 10s, 0ms, 10s };
    LinkRecovery recovery (&Heard::event, &heard, [&heard] { ++heard.finished; }, timing, std::make_shared<LinkRecoveryWorker>());
    control.setInitializeResult (-4);
    ASSERT_TRUE (recovery.attemptIfDue (libraryPath, {}));
    ASSERT_TRUE (testkit::waitUntil ([&] { return heard.finished.load() == 1 && ! recovery.isAttempting(); }, 5s));
    ASSERT_GT (recovery.untilNextAttempt().value_or (0ms), 5s);

    // A service comes up by another road and listens: the look sees it and tells the instance,
    // whose next attempt is due at once.
    const auto server = sockets + "/ITolvaneLinkServer";
    control.setInitializeResult (0);
    const auto appeared = Clock::now();
    ListeningSocket service (server);
    ASSERT_TRUE (service.listening);
    ASSERT_TRUE (testkit::waitUntil ([&] { return heard.finished.load() >= 2; }, 10s));
    const auto told = std::chrono::duration_cast<std::chrono::milliseconds> (Clock::now() - appeared);
    EXPECT_LT (told.count(), 3000) << "the instance heard of the service after " << told.count() << " ms";
    EXPECT_EQ (recovery.untilNextAttempt(), 0ms);
    ASSERT_TRUE (recovery.attemptIfDue (libraryPath, {}));
    ASSERT_TRUE (testkit::waitUntil ([&] { return ! recovery.isAttempting(); }, 5s));
    auto* handle = recovery.takeHandle();
    ASSERT_NE (handle, nullptr);
    close (handle);
}

TEST (LinkServerSocketLook, SeesOnlyASocketOfThisUserAndNeverOpensNorFollowsThePath)
{
    testkit::TempDir dir ("link-look-table");
    const auto sockets = dir.file ("sockets");
    ASSERT_EQ (mkdir (sockets.c_str(), 0700), 0);
    {
        const testkit::ScopedEnvironment socketFolder ("TOLVANE_LINK_SOCKET_DIR", sockets);
        EXPECT_EQ (LinkServerSocket::path(), sockets + "/ITolvaneLinkServer");
    }
    const auto server = sockets + "/ITolvaneLinkServer";
    ListeningSocket elsewhere (dir.file ("elsewhere"));
    ASSERT_TRUE (elsewhere.listening);

    struct Case { const char* name; std::function<bool()> place; };
    const Case cases[] = {
        { "nothing", [] { return true; } },
        { "a FIFO (opening it would block)", [&] { return mkfifo (server.c_str(), 0600) == 0; } },
        { "a link to a listening socket", [&] { return symlink (dir.file ("elsewhere").c_str(), server.c_str()) == 0; } },
        { "a plain file", [&] { return testkit::writeFile (server, "x"); } },
        { "a folder", [&] { return mkdir (server.c_str(), 0700) == 0; } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ASSERT_TRUE (c.place());
        EXPECT_EQ (LinkServerSocket::look (server), std::nullopt);
        unlink (server.c_str());
        rmdir (server.c_str());
    }
    // Through a linked folder neither.
    ASSERT_EQ (symlink (sockets.c_str(), dir.file ("linked").c_str()), 0);
    {
        ListeningSocket service (server);
        ASSERT_TRUE (service.listening);
        EXPECT_EQ (LinkServerSocket::look (dir.file ("linked") + "/ITolvaneLinkServer"), std::nullopt);
    }
    unlink (server.c_str());

    // A listening socket is seen, and a new one at the same path is a new one.
    std::optional<LinkServerSocket::Identity> first;
    {
        ListeningSocket service (server);
        ASSERT_TRUE (service.listening);
        first = LinkServerSocket::look (server);
        ASSERT_NE (first, std::nullopt);
        EXPECT_EQ (LinkServerSocket::look (server), first);
    }
    ASSERT_EQ (unlink (server.c_str()), 0);
    ListeningSocket again (server);
    ASSERT_TRUE (again.listening);
    const auto second = LinkServerSocket::look (server);
    ASSERT_NE (second, std::nullopt);
    EXPECT_NE (*second, *first);
}

} // namespace
